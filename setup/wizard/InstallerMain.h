#pragma once
// velostra-setup [--root DIR] [--lang 1033|1041] [--resources DIR]
//               [--headless --script "STEP,..."] [--grab DIR]
//
// The installer on an install root (DIR, or the nearest folder above the program
// that holds "registry/"). The window by default; --headless works the wizard from
// the script without widgets and prints what it shows; --grab writes a picture of
// every page and ends.
//
// Exit codes: 0; 3 when a headless box had no queued answer; 87 for a wrong command
// line or a folder that is not an install root; 1244 when the machine's program
// folders or registry cannot be written (a parent process sees its low 8 bits, 220);
// 1 without a display for the window.
int InstallerMain(int argc, char** argv);

// Whether the machine folders and the machine registry of the root in use can be
// written (the installer needs administrator rights).
bool CanWriteMachine();
