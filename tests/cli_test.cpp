// SPDX-License-Identifier: Apache-2.0
// The companions' one message form: "PROGRAM: text", the whole line shown
// terminal-safe, whatever part of it came from outside; a place in a file as
// "FILE:LINE: ". Whole runs of each companion check their own messages.
#include "textio/cli.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support.h"

namespace quendrel::cli {
namespace {

TEST(CliMessage, OutsideBytesCannotDriveTheTerminal) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"plain words, 'quotes', $ and * stay", "p: plain words, 'quotes', $ and * stay\n"},
      {"tab\there, line\nfeed, cr\r, back\\slash",
       "p: tab\\there, line\\nfeed, cr\\r, back\\\\slash\n"},
      {"esc \x1b[31mred\x1b[0m, bell \x07, del \x7f",
       "p: esc \\x1b[31mred\\x1b[0m, bell \\x07, del \\x7f\n"},
      {std::string("nul \0 inside", 12), "p: nul \\x00 inside\n"},
      {"UTF-8 \xc3\xa9 and a stray \xff byte", "p: UTF-8 \xc3\xa9 and a stray \xff byte\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(message_line("p", c.text), c.shown);
  }
}

TEST(CliMessage, PlaceInAFileAsCompilersWriteIt) {
  // Standard error of a child, so that the test reads what was written.
  const auto got = testing::run_in_child([] {
    message_at("quendrel-import", "a\tb.AT2", 12, "bad number");
    message_at("quendrel-import", "c.AT2", 0, "no interval");
    std::exit(0);
  });
  EXPECT_EQ(got.err,
            "quendrel-import: a\\tb.AT2:12: bad number\n"
            "quendrel-import: c.AT2: no interval\n");
}

TEST(CliMessage, BadCommandLineEndsWithStatusTwoAndTheHint) {
  const auto got = testing::run_in_child(
      [] { usage_error("quendrel-bands", "unknown option " + quoted("--x\n")); });
  EXPECT_EQ(got.exit_status, exit_usage);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "quendrel-bands: unknown option '--x\\n'\n"
            "Try 'quendrel-bands --help' for more information.\n");
}

}  // namespace
}  // namespace quendrel::cli
