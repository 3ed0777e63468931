/*
 * Checks the worker record format by encoding messages, feeding the bytes to a RecordReader and
 * comparing what comes out. The tests cover streams split at different places, the interrupt
 * message after a record, a record that is still incomplete, and headers that must be refused.
 */
#include "support/workers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace golden {
// Placed in the record's own namespace so that GoogleTest finds it by argument-dependent lookup.
void PrintTo(const WorkerRecord& r, std::ostream* os) {
  *os << r.check_index << (r.passed ? " passed " : " failed ") << testing::PrintToString(r.message);
}
}  // namespace golden

namespace {

using golden::RecordReader;
using golden::WorkerRecord;

// Records arrive in pipe-sized pieces that may split a header or a message
// anywhere; messages hold any bytes, line breaks and digits included.
TEST(WorkerRecords, SurviveAnySplitOfTheStream) {
  const std::vector<WorkerRecord> sent = {
      {3, true, "", "", 0, 12},
      {14, false, "exit code mismatch\n  actual: 1\n12 0 5\n\xFF\x00 end", "/src/golden live.cpp", 57, 3},
      {0, false, std::string(70000, 'x'), "a\nb", 1, 0},
  };
  std::string stream;
  for (const WorkerRecord& record : sent) stream += golden::encode_record(record);

  // Pieces of one byte split the stream at every position, seven drifts across the field borders,
  // and the full size delivers several records in one feed.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(piece);
    RecordReader reader;
    std::vector<WorkerRecord> received;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::string_view(stream).substr(at, piece));
      while (auto message = reader.next()) received.push_back(std::get<WorkerRecord>(*message));
    }
    EXPECT_EQ(received, sent);
    // No byte may be left over once the last record is out.
    EXPECT_TRUE(reader.empty());
  }
}

// An interrupted worker's last words: what it undid, after its records.
TEST(WorkerRecords, WhatAnInterruptedWorkerUndidFollowsItsRecords) {
  // The message looks like an interrupt header but must come back as text, because the reader
  // skips it by length.
  const WorkerRecord record{2, false, "interrupted 1 2\n", "f", 3, 4};
  // The middle member stays zero because the encoding carries only tools and removed.
  const golden::InterruptTally undone{5, 0, 7};
  RecordReader reader;
  reader.feed(golden::encode_record(record) + golden::encode_undone(undone));
  const auto first = reader.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<WorkerRecord>(*first), record);
  const auto second = reader.next();
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(std::holds_alternative<golden::InterruptTally>(*second));
  EXPECT_EQ(std::get<golden::InterruptTally>(*second), undone);
  EXPECT_TRUE(reader.empty());

  // One field too few, a field that is no number, and one field too many.
  for (const char* garbage : {"interrupted 1\n", "interrupted 1 x\n", "interrupted 1 2 3\n"}) {
    RecordReader bad;
    bad.feed(garbage);
    EXPECT_THROW(bad.next(), std::runtime_error) << garbage;
  }
}

TEST(WorkerRecords, ACutRecordWaitsAndGarbageIsRefused) {
  RecordReader cut;
  // The header promises 10 message bytes and 9 are there, so the reader waits and keeps them.
  cut.feed("2 0 5 0 0 10\nonly five");
  EXPECT_FALSE(cut.next().has_value());
  EXPECT_FALSE(cut.empty());

  // In turn: one field only, a pass flag of 2, an index that is no number, a negative length, and
  // five fields instead of six.
  for (const char* garbage : {"hello\n", "1 2 0 0 0 3\n", "x 0 0 0 0 1\na", "1 0 0 0 0 -1\n", "1 0 0 0 1\n"}) {
    RecordReader reader;
    reader.feed(garbage);
    EXPECT_THROW(reader.next(), std::runtime_error) << garbage;
  }
}

}  // namespace
