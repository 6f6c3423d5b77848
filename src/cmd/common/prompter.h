// The questions of a run asked on the terminal (prompt/prompt.h): keys read
// from standard input, the question and the echo written to standard output.
#pragma once

#include "client/deps.h"

namespace zelvan::cmd::common {

client::Prompter terminalPrompter();

}  // namespace zelvan::cmd::common
