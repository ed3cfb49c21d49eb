// What every program of the suite does first: answer "--help" (its usage, on standard output) and
// "--version" (its name, version text and build number), wherever either stands on the command line before
// a "--", so that neither is ever taken as the value of another option; and, for the programs on the X
// display, refuse to start without one.
#pragma once

// True when the command line asked for the usage or the version, which has then been written; the program
// exits with 0. usage: the program's usage text, "usage: ..." and any lines after it.
bool AnswerHelpOrVersion(int argc, char** argv, const char* usage);

// False, after "<program>: no X display (DISPLAY is not set)" on standard error, when DISPLAY is unset or
// empty and the toolkit is not told to use another platform than X (QT_QPA_PLATFORM).
bool HaveXDisplay(const char* program);
