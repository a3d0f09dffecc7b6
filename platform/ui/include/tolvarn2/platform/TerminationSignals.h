// The signals that end a desktop session or a terminal's program (SIGTERM at logout and
// shutdown, SIGINT for Ctrl-C, SIGHUP when the terminal goes), answered as the user's
// Cancel instead of ending the process where it stands.
#pragma once

namespace tolvarn2 {

namespace platform {

// From this call on, each of these signals closes the program's windows on the
// user-interface thread, the topmost modal one first, as their close boxes would (a
// message box or file chooser as by Escape), until none is left. Call it once the
// application object runs (from InitInstance); later calls change nothing.
void CloseWindowsOnTerminationSignals();

// The first of these signals that arrived since the call, 0 while none has.
int ReceivedTerminationSignal();

}  // namespace platform

}  // namespace tolvarn2
