#pragma once

// The order of the two locks velk nests, written in the types: a registry's
// lock first, then the tool home's, never the other way. Clang's
// thread-safety analysis holds the code to it at compile time: a registry
// update wants the tool-home lock not held (VELK_TOOL_HOME_NOT_HELD), so
// taking one while a ToolHomeLock is in scope, or calling a function that
// takes one, does not compile under -Wthread-safety -Werror. The build
// turns the analysis on wherever it compiles velk with clang, and the test
// `lock_order_is_checked` compiles velk's sources with it whatever the
// build's compiler. Other compilers see no annotation.

#if defined(__clang__)
#define VELK_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define VELK_THREAD_ANNOTATION(attribute)
#endif

#define VELK_CAPABILITY(name) VELK_THREAD_ANNOTATION(capability(name))
#define VELK_SCOPED_CAPABILITY VELK_THREAD_ANNOTATION(scoped_lockable)
#define VELK_ACQUIRE(...) VELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VELK_RELEASE(...) VELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VELK_REQUIRES(...) VELK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// For the few definitions the analysis cannot follow: the lock classes'
// own constructors, which take an flock, not the rank they stand for.
#define VELK_NO_THREAD_SAFETY_ANALYSIS VELK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace velk {

// A place in the order: not a lock, the name under which the analysis
// tracks every lock of one kind, whatever it locks.
class VELK_CAPABILITY("lock") LockRank {
 public:
  // "Not held", as the analysis spells it: VELK_REQUIRES(!tool_home_rank).
  const LockRank& operator!() const { return *this; }
};

// Every lock of an agent registry (RegistryUpdate), and the tool-home lock
// (ToolHomeLock). Never defined: the analysis only names them.
extern LockRank registry_rank;
extern LockRank tool_home_rank;

}  // namespace velk

// On every function that takes a registry's lock, directly or through a
// call: it may not be called while the tool-home lock is held. A command's
// entry in the command table carries it too, where every command starts
// holding nothing.
#define VELK_TOOL_HOME_NOT_HELD VELK_REQUIRES(!::velk::tool_home_rank)
