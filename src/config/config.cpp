/*
 * Defines the process-wide profile and state; State's ZelvanConfig points at Config.
 */
#include "config/config.h"

namespace zelvan::config {

ZelvanConfig Config;
CliState State{&Config, fs::osFileSystem(), {}};

}  // namespace zelvan::config
