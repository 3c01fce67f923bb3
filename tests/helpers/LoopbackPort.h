// A port on 127.0.0.1 that nothing listens on, for tests of refused
// connections: bound to an ephemeral port and closed again at once.
#pragma once

namespace rc::test {

// The port number; a failure to bind fails the current test (answers 0).
int closedLoopbackPort();

}  // namespace rc::test
