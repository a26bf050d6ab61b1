// Cases about permissions mean nothing to root, whom permissions do not stop, and the test run
// on a build machine is often root's. There such a case runs again, whole, in a child process
// as the user "nobody" (through setpriv), from a copy of the test program in a folder that user
// can reach, with TMPDIR there too; the child's verdict is the case's.
//
//     TEST(Files, ReadOnlyFolder) {
//         if (RanUnprivileged()) return;
//         ... the case, as an ordinary user ...
//     }
#pragma once

// True in root's process once the child has run the current test (a failure of the child is
// reported as a failure here). False where the case is to run in this process: not root (an
// ordinary user, or the child itself), or on Windows.
bool RanUnprivileged();
