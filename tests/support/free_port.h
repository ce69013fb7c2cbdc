#pragma once
// A loopback TCP port that nobody listens on right now, for a server the
// test or benchmark starts itself; 0 when none could be found.
namespace testsupport {
int FreeLoopbackPort();
}
