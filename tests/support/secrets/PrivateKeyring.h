#pragma once

namespace sonvela::test {

// Re-executes the running test program inside a private D-Bus session with an unlocked gnome-keyring
// (the script with-private-keyring beside this file) unless it already runs in one. Returns true inside
// one; false when the re-execution failed. Call it before anything connects to D-Bus.
bool runInsidePrivateKeyring();

} // namespace sonvela::test
