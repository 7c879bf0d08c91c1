// SPDX-License-Identifier: Apache-2.0
#include "textio/cli.h"

#include <quendrel_version.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "textio/tsv.h"
#include "textio/write_all.h"

namespace quendrel::cli {

// The whole line is built before writing, so it goes out in one write; a refused or short write
// gives exit_failed instead of exit_done.
int print_version(std::string_view program) {
  std::string line(program);
  line += " (quendrel) ";
  line += version_text;
  line += '\n';
  return write_all(STDOUT_FILENO, line) ? exit_done : exit_failed;
}

int print_help(std::string_view text) {
  return write_all(STDOUT_FILENO, text) ? exit_done : exit_failed;
}

// Only text passes through append_terminal_safe, which turns its control bytes into escapes before
// the newline is added, so a message always stays one line.
std::string message_line(std::string_view program, std::string_view text) {
  std::string line(program);
  line += ": ";
  append_terminal_safe(line, text);
  line += '\n';
  return line;
}

void message(std::string_view program, std::string_view text) {
  // Nothing is left to do when standard error refuses a message.
  (void)write_all(STDERR_FILENO, message_line(program, text));
}

void message_at(std::string_view program, std::string_view file, std::size_t line,
                std::string_view text) {
  std::string located(file);
  if (line > 0) {
    located += ':';
    located += std::to_string(line);
  }
  located += ": ";
  located += text;
  message(program, located);
}

// The hint goes out as a second write after the message, then the process exits with exit_usage,
// so this never returns.
void usage_error(std::string_view program, std::string_view text) {
  message(program, text);
  std::string hint = "Try '";
  hint += program;
  hint += " --help' for more information.\n";
  (void)write_all(STDERR_FILENO, hint);
  std::exit(exit_usage);
}

// The name is not escaped here; that happens when the finished message is written.
std::string quoted(std::string_view name) {
  std::string out = "'";
  out += name;
  out += '\'';
  return out;
}

}  // namespace quendrel::cli
