// SPDX-License-Identifier: Apache-2.0
// quendrel-batch on small catalogues, through each engine: the summary of
// every kind of record and name, odd lists, bad command lines, time limits,
// band summaries from a stand-in, and records decomposed inside the workers
// against a process of the tool each. (Stops, summaries that are not regular
// files, a full disk and the Slurm recipe are in tests/batch_test.sh.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/batch_records.h"
#include "tests/support.h"

namespace quendrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string batch = QUENDREL_BATCH_EXE;

void executable(const std::string& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

// A summary with its seconds column checked (digits, a dot, three digits)
// and replaced by S, as the expected texts write it.
std::string summary_of(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!first) {
      std::vector<std::string> cells;
      std::size_t c = 0;
      for (;;) {
        auto tab = line.find('\t', c);
        cells.push_back(line.substr(c, tab - c));
        if (tab == std::string::npos) break;
        c = tab + 1;
      }
      if (cells.size() > 3) {
        const std::string& s = cells[3];
        const auto dot = s.find('.');
        const bool ok = dot != std::string::npos && dot > 0 && s.size() == dot + 4 &&
                        s.find_first_not_of("0123456789.") == std::string::npos;
        cells[3] = ok ? "S" : "BAD SECONDS " + s;
      }
      line.clear();
      for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "\t" : "") + cells[i];
    }
    first = false;
    out += line + "\n";
  }
  return out;
}

const std::string header = "folder\tstatus\trows\tseconds\tlocator\treason\n";
const std::string no_input =
    "\t2\t0\tS\tAt line 8 of file quendrel (unit = 100)\tRuntime error: Cannot open file "
    "'accelerogram.dat': "
    "No such file or directory\n";
const std::string bad_value =
    "\t2\t0\tS\tAt line 12 of file quendrel (unit = 100, file = 'accelerogram.dat')\tRuntime "
    "error: Bad real "
    "number in item 1 of list input\n";

std::string good(const std::string& folder, int rows) {
  return folder + "\t0\t" + std::to_string(rows) + "\tS\t\t\n";
}

process_result run_batch(const std::string& cwd, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {}) {
  return run_program(batch, args, cwd, [&] {
    ::unsetenv("QUENDREL");
    ::unsetenv("QUENDREL_BANDS");
    for (const auto& e : environment) ::putenv(const_cast<char*>(e.c_str()));
  });
}

// The batch with standard input from `list`.
process_result run_batch_on(const std::string& cwd, const std::string& list,
                            const std::vector<std::string>& args) {
  const std::string list_file = cwd + "/.list";
  write_file(list_file, list);
  std::vector<std::string> words = {batch};
  words.insert(words.end(), args.begin(), args.end());
  process_result r = run_in_child([&] {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int fd = ::open(list_file.c_str(), O_RDONLY);
    if (fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(fd, 0);
    ::unsetenv("QUENDREL");
    ::execv(batch.c_str(), argv.data());
  });
  fs::remove(list_file);
  return r;
}

std::vector<std::string> engines() {
  std::vector<std::string> out = {"xargs"};
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/parallel";
    if (::access(p.c_str(), X_OK) == 0 && read_file(p).find("GNU parallel") != std::string::npos) {
      out.push_back("parallel");
      break;
    }
  }
  return out;
}

const std::string odd = "odd 'q' \"dq\" $(touch pwned) `touch pwned` ; *";

TEST(BatchCatalogue, EveryKindOfRecordAndName) {
  for (const std::string& engine : engines()) {
    SCOPED_TRACE(engine);
    const scratch_folder dir;
    const std::string root = dir.path();
    make_record(root + "/good_a", 100);
    make_record(root + "/with space", 200);
    make_record(root + "/" + odd, 120);
    make_record(root + "/tab\tname", 50);
    make_record(root + "/-leading-dash", 60);
    fs::create_directory(root + "/no_input");
    make_record(root + "/bad_value", 3);
    write_file(root + "/bad_value/accelerogram.dat", record_text(3) + "abc\n");
    // An older table of four rows' length, which the failed run must leave
    // alone and which its row must not count.
    const std::string older(1856, 'x');
    write_file(root + "/bad_value/accelerogram.decom", older);

    process_result r =
        run_batch(root,
                  {"--engine", engine, "-j", "2", "--", root + "/good_a", "with space", odd,
                   "tab\tname", "-leading-dash", "no_input", "bad_value", "absent"},
                  {"QUENDREL=" + std::string(tool_path())});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "8 records: 5 succeeded, 3 failed (summary in quendrel-batch.tsv)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(summary_of(read_file(root + "/quendrel-batch.tsv")),
              header + good(root + "/good_a", 100) + good("with space", 200) + good(odd, 120) +
                  good("tab\\tname", 50) + good("-leading-dash", 60) + "no_input" + no_input +
                  "bad_value" + bad_value + "absent\t-\t0\tS\t\tnot a folder\n");
    const std::map<std::string, int> tables = {
        {"good_a", 100}, {"with space", 200}, {odd, 120}, {"tab\tname", 50}, {"-leading-dash", 60}};
    for (const auto& [name, n] : tables)
      EXPECT_EQ(read_file(root + "/" + name + "/accelerogram.decom"), reference_table(n)) << name;
    EXPECT_EQ(read_file(root + "/bad_value/accelerogram.decom"), older);
    for (const auto& e : fs::recursive_directory_iterator(root))
      EXPECT_NE(e.path().filename(), "pwned");

    // One folder per line on standard input, all good, --tool and --summary.
    r = run_batch_on(
        root, "good_a\nwith space\n" + odd + "\ntab\tname\n-leading-dash\n",
        {"--engine", engine, "-j", "1", "--tool", tool_path(), "--summary", root + "/good.tsv"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "5 records: 5 succeeded, 0 failed (summary in " + root + "/good.tsv)\n");
    EXPECT_EQ(summary_of(read_file(root + "/good.tsv")),
              header + good("good_a", 100) + good("with space", 200) + good(odd, 120) +
                  good("tab\\tname", 50) + good("-leading-dash", 60));

    // NUL-separated names allow a newline. A tool that writes two and a bit
    // rows and then crashes shows the signal and the whole rows it left.
    make_record(root + "/new\nline", 80);
    make_record(root + "/crash", 10);
    write_file(root + "/crash/crash-here", "");
    executable(
        root + "/crashing",
        "#!/bin/sh\nif [ -e crash-here ]; then\n  head -c 1000 /dev/zero >accelerogram.decom\n"
        "  printf '\\nProgram received signal SIGSEGV: Segmentation fault - invalid memory "
        "reference.\\n\\n"
        "Backtrace for this error:\\n' >&2\n  kill -SEGV $$\nfi\nexec '" +
            std::string(tool_path()) + "'\n");
    r = run_batch_on(root, std::string("new\nline\0crash\0", 15),
                     {"--engine", engine, "-0", "--tool", root + "/crashing"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(summary_of(read_file(root + "/quendrel-batch.tsv")),
              header + good("new\\nline", 80) +
                  "crash\tSIGSEGV\t2\tS\t\tProgram received signal SIGSEGV: Segmentation fault - "
                  "invalid memory "
                  "reference.\n");
    EXPECT_EQ(read_file(root + "/new\nline/accelerogram.decom"), reference_table(80));

    // No tool: the batch does not start.
    r = run_batch(root, {"--engine", engine, "good_a"}, {"QUENDREL=" + root + "/none"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "quendrel-batch: '" + root + "/none' is not an executable file (the tool)\n");
  }
}

// A list long enough for jobs of several records each (33 records on one
// slot): every worker comes back to the starting folder between its
// records, and a failure among them hides none of the others.
TEST(BatchCatalogue, LongListOnOneSlot) {
  for (const std::string& engine : engines()) {
    SCOPED_TRACE(engine);
    const scratch_folder dir;
    const std::string root = dir.path();
    std::vector<std::string> args = {"--engine", engine,      "-j",        "1",
                                     "--tool",   tool_path(), "--summary", "long.tsv"};
    std::string expected = header;
    for (int i = 1; i <= 33; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "long/%02d", i);
      args.push_back(name);
      if (i == 17) {
        fs::create_directories(root + "/" + name);
        expected += name + no_input;
      } else {
        make_record(root + "/" + name, 20);
        expected += good(name, 20);
      }
    }
    const process_result r = run_batch(root, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(summary_of(read_file(root + "/long.tsv")), expected);
  }
}

TEST(BatchCatalogue, OddListsRunEachFolderOnce) {
  const scratch_folder dir;
  const std::string root = dir.path();
  make_record(root + "/a", 30);
  make_record(root + "/b", 40);
  const std::string ab = header + good("a", 30) + good("b", 40);
  const std::vector<std::string> tool = {"--tool", tool_path(), "--summary", "e.tsv"};
  // Empty names are skipped wherever they are, the last one included.
  for (const std::string list : {"a\n\nb\n\n", "\na\nb", "a\n\n\nb\n\n\n"}) {
    const process_result r = run_batch_on(root, list, tool);
    EXPECT_EQ(r.exit_status, 0) << list;
    EXPECT_EQ(summary_of(read_file(root + "/e.tsv")), ab) << list;
  }
  std::vector<std::string> null = tool;
  null.push_back("-0");
  process_result r = run_batch_on(root, std::string("a\0\0b\0\0", 7), null);
  EXPECT_EQ(summary_of(read_file(root + "/e.tsv")), ab);
  std::vector<std::string> args = tool;
  for (const char* a : {"--", "", "a", "", "b"}) args.push_back(a);
  r = run_batch(root, args);
  EXPECT_EQ(summary_of(read_file(root + "/e.tsv")), ab);

  // A folder listed again, by any name, runs once, where it was first listed.
  args = tool;
  for (const std::string& a : std::vector<std::string>{"a", "./a", "b", root + "/a", "b"})
    args.push_back(a);
  r = run_batch(root, args);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(summary_of(read_file(root + "/e.tsv")), ab);
  EXPECT_EQ(r.out, "2 records: 2 succeeded, 0 failed (summary in e.tsv)\n");
  EXPECT_EQ(r.err,
            "quendrel-batch: './a' is the same folder as 'a': it is run once\n"
            "quendrel-batch: '" +
                root +
                "/a' is the same folder as 'a': it is run once\n"
                "quendrel-batch: 'b' is listed more than once: it is run once\n");
}

// A bad command line, or a place the summary, band file or work list cannot
// go: refused before any record runs, nothing written.
TEST(BatchCatalogue, RefusedBeforeAnyRecordRuns) {
  const scratch_folder dir;
  const std::string root = dir.path();
  make_record(root + "/untouched", 10);
  write_file(root + "/kept.bands.tsv", "kept\n");
  struct refusal {
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> environment = {};
  };
  // A bad command line ends with the hint; a batch that cannot start, without.
  const std::string try_help = "\nTry 'quendrel-batch --help' for more information.";
  const std::vector<refusal> cases = {
      {{"-j", "0"}, "-j needs a whole number from 1 to 4096, not '0'" + try_help},
      {{"-j", "4097"}, "-j needs a whole number from 1 to 4096, not '4097'" + try_help},
      {{"-j", "99999999999999999999"},
       "-j needs a whole number from 1 to 4096, not '99999999999999999999'" + try_help},
      {{"--jobs=2x"}, "-j needs a whole number from 1 to 4096, not '2x'" + try_help},
      {{"--summary", ""}, "--summary needs a file name" + try_help},
      {{"--summary", "."}, "cannot write the summary to '.': it is a folder"},
      {{"--summary", root + "/none/s.tsv"},
       "cannot write the summary to '" + root + "/none/s.tsv': cannot make a file in '" + root +
           "/none': No such file or directory"},
      {{"--timeout", "0"},
       "--timeout needs a number of seconds above 0 (up to three decimals), not '0'" + try_help},
      {{"--timeout", "1e3"},
       "--timeout needs a number of seconds above 0 (up to three decimals), not '1e3'" + try_help},
      {{"--engine", "make"}, "unknown engine 'make' (xargs or parallel)" + try_help},
      {{"--frobnicate"}, "unknown option '--frobnicate'" + try_help},
      // A byte from outside is shown escaped, once.
      {{"--frob\x1b[2J"}, "unknown option '--frob\\x1b[2J'" + try_help},
      {{"--bands-file", ""}, "--bands-file needs a file name" + try_help},
      {{"--bands", "--bands-file", root + "/none/b.tsv"},
       "cannot write the band summaries to '" + root + "/none/b.tsv': cannot make a file in '" +
           root + "/none': No such file or directory"},
      {{"--bands", "--summary", "kept.tsv"},
       "the band file 'kept.bands.tsv' exists already: give --force to replace it, or --bands-file "
       "FILE"},
      {{"--summary", "s.tsv", "--bands-file", "./s.tsv"}, "the band file './s.tsv' is the summary"},
      {{"--bands", "--bands-tool", root + "/none"},
       "'" + root + "/none' is not an executable file (the band summary program)"},
      {{},
       "cannot make a scratch folder in '" + root + "/none': No such file or directory",
       {"TMPDIR=" + root + "/none"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--tool", tool_path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("untouched");
    const process_result r = run_batch(root, args, c.environment);
    EXPECT_EQ(r.exit_status, 2) << c.message;
    EXPECT_EQ(r.err, "quendrel-batch: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(present(root + "/untouched/accelerogram.decom")) << c.message;
    EXPECT_FALSE(present(root + "/quendrel-batch.tsv")) << c.message;
    EXPECT_EQ(read_file(root + "/kept.bands.tsv"), "kept\n");
  }
}

// rows says what the run did to the table, whatever its clock says; a
// record that never ends is ended at the time limit.
TEST(BatchCatalogue, RowsFromWhatTheRunDidAndTheTimeLimit) {
  const scratch_folder dir;
  const std::string root = dir.path();
  make_record(root + "/a", 30);
  make_record(root + "/b", 40);
  // An older table dated in the future that a failed run leaves alone has
  // no rows of this run.
  make_record(root + "/future", 3);
  write_file(root + "/future/accelerogram.dat", record_text(3) + "abc\n");
  const std::string older(1856, 'x');
  write_file(root + "/future/accelerogram.decom", older);
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(2);
  fs::last_write_time(root + "/future/accelerogram.decom", later);
  process_result r = run_batch(root, {"--tool", tool_path(), "--summary", "f.tsv", "future"});
  EXPECT_EQ(summary_of(read_file(root + "/f.tsv")), header + "future" + bad_value);
  EXPECT_EQ(read_file(root + "/future/accelerogram.decom"), older);
  // Rows a failed run wrote count, even when the table's time is in the past.
  fs::create_directory(root + "/past");
  write_file(root + "/past/accelerogram.decom", std::string(4640, '\0'));
  executable(root + "/past_tool",
             "#!/bin/sh\nhead -c 1392 /dev/zero >accelerogram.decom\ntouch -d '-2 hours' "
             "accelerogram.decom\n"
             "printf 'At line 33 of file quendrel (unit = 110)\\nRuntime error: No space left on "
             "device\\n' >&2\n"
             "exit 2\n");
  r = run_batch(root, {"--tool", root + "/past_tool", "--summary", "p.tsv", "past"});
  EXPECT_EQ(summary_of(read_file(root + "/p.tsv")),
            header +
                "past\t2\t3\tS\tAt line 33 of file quendrel (unit = 110)\tRuntime error: No space "
                "left on device\n");

  // Its input a FIFO with no writer: ended at the time limit; the others
  // run as usual.
  for (const std::string& engine : engines()) {
    fs::remove_all(root + "/blocked");
    fs::create_directory(root + "/blocked");
    ASSERT_EQ(::mkfifo((root + "/blocked/accelerogram.dat").c_str(), 0600), 0);
    r = run_batch(root, {"--engine", engine, "-j", "2", "--timeout", "1", "--tool", tool_path(),
                         "--summary", "t.tsv", "a", "blocked", "b"});
    EXPECT_EQ(r.exit_status, 1) << engine;
    EXPECT_EQ(r.out, "3 records: 2 succeeded, 1 failed (summary in t.tsv)\n");
    EXPECT_EQ(summary_of(read_file(root + "/t.tsv")),
              header + good("a", 30) +
                  "blocked\ttimeout\t0\tS\t\tstopped after the time limit of 1 s\n" +
                  good("b", 40));
  }
}

// --bands with a stand-in of the program's contract: a header, then the
// folder's lines, the folder first and escaped as the summary escapes it;
// status 1 when the folder cannot be summarised.
TEST(BatchCatalogue, BandSummariesFromAnotherProgram) {
  for (const std::string& engine : engines()) {
    SCOPED_TRACE(engine);
    const scratch_folder dir;
    const std::string root = dir.path();
    make_record(root + "/one", 30);
    make_record(root + "/two " + odd, 40);
    make_record(root + "/three", 50);
    write_file(root + "/three/no-bands", "");
    fs::create_directory(root + "/broken");
    fs::create_directory(root + "/out");
    executable(root + "/bands_tool",
               "#!/usr/bin/env bash\n"
               "[[ $1 == --flat && $2 == -- && $# == 3 ]] || { echo usage >&2; exit 2; }\n"
               "if [[ -e $3/no-bands ]]; then echo \"quendrel-bands: $3: row 2 is not 464 bytes\" "
               ">&2; exit 1; fi\n"
               "rows=$(( $(stat -c %s -- \"$3/accelerogram.decom\") / 464 ))\n"
               "printf 'folder\\tband\\trows\\n'\n"
               "for b in 1 2; do printf '%s\\t%d\\t%d\\n' \"$3\" \"$b\" \"$rows\"; done\n");
    const process_result r =
        run_batch(root,
                  {"--engine", engine, "-j", "2", "--bands", "--tool", tool_path(), "--summary",
                   "out/s.tsv", "one", "broken", "two " + odd, "three"},
                  {"QUENDREL_BANDS=" + root + "/bands_tool"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out,
              "4 records: 3 succeeded, 1 failed, 1 band summary failed (summary in out/s.tsv)\n");
    EXPECT_EQ(r.err,
              "quendrel-batch: band summary of 'three' failed (status 1): quendrel-bands: three: "
              "row 2 is "
              "not 464 bytes\n");
    EXPECT_EQ(read_file(root + "/out/s.bands.tsv"),
              "folder\tband\trows\none\t1\t30\none\t2\t30\ntwo " + odd + "\t1\t40\ntwo " + odd +
                  "\t2\t40\n");
    EXPECT_EQ(summary_of(read_file(root + "/out/s.tsv")), header + good("one", 30) + "broken" +
                                                              no_input + good("two " + odd, 40) +
                                                              good("three", 50));
  }
}

// ---- Inside the workers and a process each

// Every file of a tree: path -> what it is (a file's bytes, a link's target,
// a folder).
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      files[rel] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      files[rel] = "folder";
    } else {
      files[rel] = "file " + read_file(e.path().string());
    }
  }
  return files;
}

// The records of a tree run both ways, inside the workers and --isolate'd,
// on two copies of the tree, one job slot: the same exit status, count line,
// messages, summary (seconds aside) and files.
void both_ways(const std::string& what, const std::string& tree,
               const std::vector<std::string>& names,
               const std::vector<std::string>& run_under = {}) {
  SCOPED_TRACE(what);
  const std::string copy = tree + ".isolated";
  fs::remove_all(copy);
  fs::copy(tree, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  process_result r[2];
  std::string summaries[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> args = run_under;
    args.insert(args.end(),
                {batch, "-j", "1", "--tool", tool_path(), "--summary", "../summary.tsv"});
    if (k == 1) args.push_back("--isolate");
    args.push_back("--");
    args.insert(args.end(), names.begin(), names.end());
    const std::string program = args.front();
    args.erase(args.begin());
    r[k] = run_program(program, args, k == 0 ? tree : copy, [] { ::unsetenv("QUENDREL"); });
    summaries[k] = summary_of(read_file(fs::path(tree).parent_path() / "summary.tsv"));
  }
  EXPECT_EQ(r[0].exit_status, r[1].exit_status);
  EXPECT_EQ(r[0].out, r[1].out);
  EXPECT_EQ(r[0].err, r[1].err);
  EXPECT_EQ(summaries[0], summaries[1]);
  EXPECT_EQ(tree_of(tree), tree_of(copy));
}

TEST(BatchInside, SameAsAProcessEach) {
  const scratch_folder dir;
  const std::string tree = dir.path() + "/tree";
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    names.push_back(name);
    return tree + "/" + name;
  };
  // A worker that runs many records in one process must leave nothing of
  // one record to the next: a short record of empty values right after a
  // long one, a failure with the input open before one whose locator must
  // not name it, failures of every statement, and the real records of every
  // length in turn, long after short and short after long.
  make_record(add("long"), 3000);
  fs::create_directories(add("empties"));
  write_file(tree + "/empties/accelerogram.dat", "0.01\n1.5\n,\n2.5\n;x\n3*\n4.0\n,\n");
  make_record(add("slash_after_long"), 2500);
  fs::create_directories(add("slash"));
  write_file(tree + "/slash/accelerogram.dat", "0.01\n1.5\n2.5\n/\n");
  make_record(add("bad_value"), 40);
  write_file(tree + "/bad_value/accelerogram.dat", record_text(40) + "abc\n");
  write_file(tree + "/bad_value/accelerogram.decom", std::string(1856, 'x'));
  fs::create_directories(add("no_input"));
  make_record(add("linked"), 30);
  fs::create_symlink("accelerogram.dat", tree + "/linked/accelerogram.decom");
  make_record(add("folder_table"), 30);
  fs::create_directory(tree + "/folder_table/accelerogram.decom");
  fs::create_directories(add("no_dt"));
  write_file(tree + "/no_dt/accelerogram.dat", "");
  fs::create_directories(add("only_dt"));
  write_file(tree + "/only_dt/accelerogram.dat", "0.01\n");
  write_file(tree + "/only_dt/accelerogram.decom", std::string(928, '\0'));
  make_record(add("bad_dt"), 10);
  std::string bad_dt = record_text(10);
  bad_dt.replace(0, bad_dt.find('\n'), "0.0x1");
  write_file(tree + "/bad_dt/accelerogram.dat", bad_dt);
  make_record(add("future"), 3);
  write_file(tree + "/future/accelerogram.dat", record_text(3) + "abc\n");
  write_file(tree + "/future/accelerogram.decom", std::string(1856, 'x'));
  fs::last_write_time(tree + "/future/accelerogram.decom",
                      fs::file_time_type::clock::now() + std::chrono::hours(2));
  add("absent");
  const std::string records = records_dir();
  if (!records.empty()) {
    for (const auto& e : fs::directory_iterator(records)) {
      if (!fs::exists(e.path() / "accelerogram.dat")) continue;
      const std::string name = e.path().filename();
      fs::create_directories(add("real_" + name));
      fs::copy_file(e.path() / "accelerogram.dat", tree + "/real_" + name + "/accelerogram.dat");
      make_record(add("after_" + name), 64);
    }
  }
  make_record(add("last"), 100);
  // Where the records are gone through, the copies keep their times.
  both_ways("records one after another", tree, names);

  // A file-size limit (as a full disk): the rows before it, whole.
  const std::string limited = dir.path() + "/limited";
  make_record(limited + "/small", 100);
  make_record(limited + "/large", 400);
  make_record(limited + "/over_older", 400);
  write_file(limited + "/over_older/accelerogram.decom", std::string(300000, 'x'));
  both_ways("file-size limit", limited, {"small", "large", "over_older"},
            {"/usr/bin/prlimit", "--fsize=100000"});
  const std::string summary = read_file(dir.path() + "/summary.tsv");
  EXPECT_NE(summary.find("\nsmall\t0\t100\t"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nlarge\t2\t215\t"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nover_older\t2\t215\t"), std::string::npos) << summary;
}

// The band lines a worker makes from the decomposition it holds in memory
// are the lines of a quendrel-bands process reading the folder back: odd
// inputs, a record.json (good and damaged), the real records.
TEST(BatchInside, BandLinesFromMemoryAsFromTheFiles) {
  const scratch_folder dir;
  const std::string tree = dir.path() + "/tree";
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    names.push_back(name);
    return tree + "/" + name;
  };
  make_record(add("long"), 3000);
  fs::create_directories(add("empties"));
  write_file(tree + "/empties/accelerogram.dat", "0.01\n1.5\n,\n2.5\n;x\n3*\n4.0\n,\n");
  make_record(add("slash_after_long"), 2500);
  fs::create_directories(add("slash"));
  write_file(tree + "/slash/accelerogram.dat", "0.01\n1.5\n2.5\n/\n");
  fs::create_directories(add("repeats"));
  write_file(tree + "/repeats/accelerogram.dat", "0.02\n3*1.5, 2*-0.25\n4*0\n1e-3 2.5d0\n");
  make_record(add("in_g"), 200);
  write_file(tree + "/in_g/record.json",
             "{\"units\": \"g\", \"highpass_hz\": 0.1, \"lowpass_hz\": 25}");
  make_record(add("bad_json"), 150);
  write_file(tree + "/bad_json/record.json", "{not json");
  make_record(add("zero_dt"), 100);
  std::string zero_dt = record_text(100);
  zero_dt.replace(0, zero_dt.find('\n'), "0");
  write_file(tree + "/zero_dt/accelerogram.dat", zero_dt);
  const std::string records = records_dir();
  if (!records.empty()) {
    for (const auto& e : fs::directory_iterator(records)) {
      if (!fs::exists(e.path() / "accelerogram.dat")) continue;
      fs::create_directories(add("real_" + e.path().filename().string()));
      fs::copy_file(e.path() / "accelerogram.dat",
                    tree + "/real_" + e.path().filename().string() + "/accelerogram.dat");
      make_record(add("after_" + e.path().filename().string()), 64);
    }
  }
  const std::string copy = dir.path() + "/copy";
  fs::copy(tree, copy, fs::copy_options::recursive);
  const std::string other = dir.path() + "/other-bands";
  fs::copy_file(QUENDREL_BANDS_EXE, other);
  fs::permissions(other, fs::perms::owner_all);
  process_result r[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> args = {"-j",           "1",
                                     "--tool",       tool_path(),
                                     "--bands-file", k == 0 ? "../memory.tsv" : "../process.tsv"};
    if (k == 1) args.insert(args.end(), {"--bands-tool", other});
    args.push_back("--");
    args.insert(args.end(), names.begin(), names.end());
    r[k] = run_batch(k == 0 ? tree : copy, args);
  }
  EXPECT_EQ(r[0].exit_status, r[1].exit_status);
  EXPECT_EQ(r[0].out, r[1].out);
  EXPECT_EQ(r[0].err, r[1].err);
  std::vector<std::string> flat = {"--flat", "--"};
  flat.insert(flat.end(), names.begin(), names.end());
  const std::string direct = run_program(QUENDREL_BANDS_EXE, flat, tree).out;
  EXPECT_EQ(read_file(dir.path() + "/memory.tsv"), direct);
  EXPECT_EQ(read_file(dir.path() + "/process.tsv"), direct);
}

// No quendrel process is started for records decomposed inside the workers.
TEST(BatchInside, NoToolProcessStarted) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const scratch_folder dir;
  const std::string root = dir.path();
  for (const char* r : {"a", "b", "c"}) make_record(root + "/" + r, 50);
  const process_result r = run_program("/usr/bin/strace",
                                       {"-f", "-qq", "-e", "trace=execve", "-o", root + "/execs",
                                        batch, "-j", "1", "--tool", tool_path(), "a", "b", "c"},
                                       root, [] {
                                         ::unsetenv("QUENDREL");
                                         ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
                                       });
  if (r.exit_status != 0 && read_file(root + "/execs").empty())
    GTEST_SKIP() << "strace cannot trace here";
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(root + "/execs").find("execve(\"" + std::string(tool_path()) + "\""),
            std::string::npos);
  EXPECT_EQ(read_file(root + "/b/accelerogram.decom"), reference_table(50));
}

// A fault inside a record (SIGSEGV at the first read of its input, which
// the job plan's pread of its head is not) is that
// record's row, as a crashed tool's; a fresh worker takes the rest of its
// job. (Not under the sanitizers, whose runtime takes the signal.)
TEST(BatchInside, FaultInsideARecordAsACrashedTool) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime takes the signal";
#endif
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const std::string crashed =
      "first\tSIGSEGV\t0\tS\t\tProgram received signal SIGSEGV: Segmentation fault - invalid "
      "memory reference.\n";
  for (bool isolate : {false, true}) {
    SCOPED_TRACE(isolate ? "isolated" : "inside");
    const scratch_folder dir;
    const std::string root = dir.path();
    make_record(root + "/first", 50);
    make_record(root + "/second", 60);
    make_record(root + "/third", 70);
    std::vector<std::string> args = {"-f",       "-qq",
                                     "-o",       "/dev/null",
                                     "-P",       root + "/first/accelerogram.dat",
                                     "-e",       "trace=read",
                                     "-e",       "inject=read:signal=SEGV:when=1",
                                     batch,      "-j",
                                     "1",        "--tool",
                                     tool_path()};
    if (isolate) args.push_back("--isolate");
    args.insert(args.end(), {"first", "second", "third"});
    // The leak checker does not work under a tracer.
    const process_result r = run_program("/usr/bin/strace", args, root, [] {
      ::unsetenv("QUENDREL");
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    });
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.out, "3 records: 2 succeeded, 1 failed (summary in quendrel-batch.tsv)\n");
    EXPECT_EQ(summary_of(read_file(root + "/quendrel-batch.tsv")),
              header + crashed + good("second", 60) + good("third", 70));
    EXPECT_EQ(read_file(root + "/third/accelerogram.decom"), reference_table(70));
  }
}

}  // namespace
}  // namespace quendrel::testing
