#pragma once
// The terminal set-up: discovery, installation and restart, log diagnosis.
#include "setup/carried_ea.hpp"
#include "setup/diagnosis.hpp"
#include "setup/discovery.hpp"
#include "setup/install.hpp"
#include "setup/system.hpp"
#include "setup/terminal_files.hpp"
