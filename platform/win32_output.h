// The start of the Win32 layer's standard output (platform/win32_output.cpp),
// which start-up makes. Win32 only, but no Windows header here.
#ifndef DIRPLOT_WIN32_OUTPUT_H
#define DIRPLOT_WIN32_OUTPUT_H

// Finds what each standard stream is (a console or not) and how a console
// shows the program's bytes; the first write makes it when start-up did not.
void win32_output_setup(void);

#endif
