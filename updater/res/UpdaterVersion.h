// The updater's own version, in one place: its version resource and the
// User-Agent of its requests name it.
#pragma once
#define UPDATER_VERSION_MAJOR 1
#define UPDATER_VERSION_MINOR 0
#define UPDATER_VERSION_TEXT "1.0"
