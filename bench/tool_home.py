"""bench/scale's rows on what a command pays for the tool home, which every
repository of a person shares and which only grows: pick-spec against the
number of other agents' contexts there, prune and prune -n against list --all
on a registry whose agents half hold a context, and add's peak memory."""

import os
import random
import shutil
import time

import benchlib as b

OTHER_CONTEXTS = [0, 1_000, 10_000, 100_000]
LISTED = [2, 100]
CROWD_GOAL = 1.1  # pick-spec with 100,000 other contexts ÷ with none
NOOP_GOAL = 2.5  # pick-spec at 100 listed, 33 saved, 1,000 others ÷ a static no-op process, wall time
NOOP_OTHERS = 1_000
COST_GOAL = 1.5  # CPU time ÷ list --all on the same file, empty tool home
ADD_IDS = 100_000
ADD_GOAL = 3.0  # add's peak memory above a one-id add ÷ the file it writes
BASE_STAMP = 1_778_421_600  # 2026-05-10T14:00:00Z


def write_registry(path, ids, rng):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write('{"version":2,"ids":[')
        f.write(",".join('{"id":"%s","last_active":"%s"}' % (
            i, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(BASE_STAMP - rng.randrange(0, 365 * 86400))))
            for i in ids))
        f.write('],"last_used":"%s"}' % ids[0])


def save_context(agents_dir, agent, repository):
    """A context as context-save leaves it: the text and where it came from."""
    d = os.path.join(agents_dir, agent)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "live_context.md"), "w") as f:
        f.write("notes\n")
    with open(os.path.join(d, "saved_from"), "w") as f:
        f.write(repository)


def velk_variant(argv, cwd, home):
    env = dict(os.environ, HOME=os.path.dirname(home), KIV_HOME=home)
    return lambda: b.run_measured(argv, cwd=cwd, env=env)


def pick_spec_rows(velk, scratch, reps, noop):
    """pick-spec at 2 and 100 listed agents (a third of them saved) as the
    tool home fills with other repositories' contexts; and the typical case
    against a static no-op process."""
    rng = random.Random(7)
    root = os.path.join(scratch, "crowd")
    home = os.path.join(root, "home/.kiv")
    agents_dir = os.path.join(home, "psyches/tracked/agents")
    os.makedirs(agents_dir)
    repos = {}
    for listed in LISTED:
        repo = os.path.join(root, f"repo{listed}")
        ids = [f"r{listed}-agent-{n}" for n in range(listed)]
        write_registry(os.path.join(repo, ".claude/LIVE_AGENT_IDS.json"), ids, rng)
        for agent in ids[::3]:
            save_context(agents_dir, agent, repo)
        repos[listed] = repo
    elsewhere = os.path.join(root, "elsewhere")
    made = 0
    times, cpu, rows = {}, {}, []
    noop_ratio = None
    for others in OTHER_CONTEXTS:
        for n in range(made, others):
            save_context(agents_dir, f"other-{n}", elsewhere)
        made = others
        variants = {listed: velk_variant([velk, "live", "pick-spec"], repos[listed], home) for listed in LISTED}
        if others == NOOP_OTHERS:
            variants["noop"] = lambda: b.run_measured([noop])
        runs = b.alternate(variants, reps)
        for listed in LISTED:
            times[(listed, others)] = b.median_seconds(runs[listed])
            cpu[(listed, others)] = b.median_cpu(runs[listed])
        if others == NOOP_OTHERS:
            noop_ratio = times[(100, others)] / b.median_seconds(runs["noop"])
    goals = []
    for listed in LISTED:
        for others in OTHER_CONTEXTS:
            rows.append([str(listed), f"{others:,}", b.fmt_time(times[(listed, others)]),
                         f"{times[(listed, others)] / times[(listed, 0)]:.2f}",
                         f"{cpu[(listed, others)] / cpu[(listed, 0)]:.2f}"])
        # Judged on CPU time: a few milliseconds of wall time are the machine's noise.
        crowded = cpu[(listed, OTHER_CONTEXTS[-1])] / cpu[(listed, 0)]
        goals.append([f"pick-spec, {listed} listed: CPU time with {OTHER_CONTEXTS[-1]:,} other contexts ÷ with none",
                      f"{crowded:.2f}", f"≤ {CROWD_GOAL}", b.verdict(crowded, CROWD_GOAL)])
    goals.append([f"pick-spec, 100 listed, 33 saved, {NOOP_OTHERS:,} others: wall time ÷ a static no-op process",
                  f"{noop_ratio:.2f}", f"≤ {NOOP_GOAL}", b.verdict(noop_ratio, NOOP_GOAL)])
    shutil.rmtree(root)
    print("pick-spec against the other repositories' contexts in the tool home (each a context and its saved_from)")
    b.print_table(["listed", "other contexts", "time", "÷ none", "CPU ÷ none"], rows)
    return goals, {listed: [(others, times[(listed, others)]) for others in OTHER_CONTEXTS] for listed in LISTED}


def cost_rows(velk, scratch, size, reps):
    """pick-spec, prune -n and prune on `size` agents, half of them saved,
    each against list --all on the same file with an empty tool home."""
    rng = random.Random(size)
    root = os.path.join(scratch, "cost")
    repo = os.path.join(root, "repo")
    registry = os.path.join(repo, ".claude/LIVE_AGENT_IDS.json")
    # Ids of 8 to 16 characters, as people and tools name agents.
    ids = [f"a{n:07d}" + "x" * rng.randrange(0, 9) for n in range(size)]
    write_registry(registry, ids, rng)
    pristine = os.path.join(root, "pristine.json")
    shutil.copyfile(registry, pristine)
    home = os.path.join(root, "home/.kiv")
    empty = os.path.join(root, "empty/.kiv")
    os.makedirs(empty)
    agents_dir = os.path.join(home, "psyches/tracked/agents")
    os.makedirs(agents_dir)
    os.makedirs(os.path.join(home, "velkery"))
    for agent in ids[::2]:
        save_context(agents_dir, agent, repo)

    def pruned():
        shutil.copyfile(pristine, registry)  # prune forgot half of it last time
        return velk_variant([velk, "live", "prune"], repo, home)()

    variants = {
        "list --all (empty tool home)": velk_variant([velk, "live", "list", "--all"], repo, empty),
        "pick-spec": velk_variant([velk, "live", "pick-spec"], repo, home),
        "prune -n": velk_variant([velk, "live", "prune", "-n"], repo, home),
        "prune": pruned,
    }
    runs = b.alternate(variants, reps)
    base = runs["list --all (empty tool home)"]
    rows, goals, points = [], [], {}
    for name, r in runs.items():
        ratio = b.median_cpu(r) / b.median_cpu(base)
        rows.append([f"{size:,}", name, b.fmt_time(b.median_seconds(r)), b.fmt_time(b.median_cpu(r)),
                     f"{b.median_seconds(r) / b.median_seconds(base):.2f}", f"{ratio:.2f}", b.fmt_bytes(b.max_rss(r))])
        points[name] = (size, b.median_seconds(r))
        if r is not base:
            goals.append([f"{name} at {size:,} agents, half saved: CPU ÷ list --all", f"{ratio:.2f}", f"≤ {COST_GOAL}",
                          b.verdict(ratio, COST_GOAL)])
    shutil.rmtree(root)
    print(f"{size:,} agents, half of them with a saved context (and its saved_from), against list --all on the same "
          "file with an empty tool home")
    b.print_table(["agents", "command", "time", "CPU", "time ÷ list", "CPU ÷ list", "peak RSS"], rows)
    return goals, points


def add_row(velk, scratch, reps):
    """add of ADD_IDS ids into no registry: peak memory above a one-id add ÷ the file written."""
    root = os.path.join(scratch, "add")
    repo = os.path.join(root, "repo")
    home = os.path.join(root, "home/.kiv")
    os.makedirs(os.path.join(repo, ".git"))
    os.makedirs(home)
    registry = os.path.join(repo, ".claude/LIVE_AGENT_IDS.json")
    ids = [f"a{n}" for n in range(ADD_IDS)]  # short: a hundred thousand fit a command line

    def add(words):
        def run():
            if os.path.exists(registry):
                os.remove(registry)
            return velk_variant([velk, "live", "add", *words], repo, home)()
        return run

    runs = b.alternate({"one": add(ids[:1]), "many": add(ids)}, reps)
    size = os.path.getsize(registry)
    above = b.max_rss(runs["many"]) - b.max_rss(runs["one"])
    ratio = above / size
    shutil.rmtree(root)
    print(f"add of {ADD_IDS:,} ids into no registry: {b.fmt_bytes(size)} written, peak RSS "
          f"{b.fmt_bytes(b.max_rss(runs['many']))} ({b.fmt_bytes(b.max_rss(runs['one']))} for one id), "
          f"{b.fmt_time(b.median_seconds(runs['many']))}")
    return [[f"add of {ADD_IDS:,} ids: peak RSS above one id's ÷ the file", f"{ratio:.2f}", f"≤ {ADD_GOAL:.0f}",
             b.verdict(ratio, ADD_GOAL)]], (ADD_IDS, b.max_rss(runs["many"]))


def compile_noop(scratch):
    source = os.path.join(scratch, "noop.cpp")
    with open(source, "w") as f:
        f.write("int main() { return 0; }\n")
    return b.compile_cpp([source], os.path.join(scratch, "noop"), extra=["-static"])
