// SPDX-License-Identifier: Apache-2.0
// Which programs the batch runs, looked for in one place.
//
// The tool: --tool, else $QUENDREL, else the one beside this program (an
// installation's bin/), else, for the quendrel-batch of a build tree, the
// quendrel of that build, else quendrel on PATH. The band summary program
// the same way: --bands-tool, $QUENDREL_BANDS, beside the tool, beside this
// program, the build's, PATH. A build tree's locations are known from the
// build itself (compile definitions), never guessed from paths; they are
// used only by the very quendrel-batch that build made.
#pragma once

#include <string>

namespace quendrel::batch {

struct programs {
  std::string self;  // this program, absolute
  std::string tool;
  std::string bands;  // empty without --bands
  // The tool is this build's own (its file carries this build's digest): the
  // workers decompose the records themselves.
  bool tool_is_own = false;
  // The band summary program is the one built or installed with this
  // program: the workers make the band lines from its library.
  bool bands_is_own = false;
  std::string engine;  // the engine's program, absolute
};

// Finds them; refuses to start (status 2, with a message) when one is
// missing. `engine` is "xargs" or "parallel".
programs find_programs(const char* argv0, const std::string& tool_option, bool bands,
                       const std::string& bands_option, const std::string& engine);

// The program `name` on PATH, "" when there is none.
std::string on_path(const std::string& name);

}  // namespace quendrel::batch
