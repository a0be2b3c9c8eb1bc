// The file operations of the Win32 platform: copy a file (with the folder rule), remove a file,
// and start a program through the shell. Paths are single-byte ANSI strings handed to the "A"
// functions. Every failure raises one of the error types of platform/Platform.h, whose message
// names the operation and the file in plain words.
#pragma once

#include <windows.h>

#include <string>

#include "platform/Platform.h"

// Copies `source` to `destination`. The destination is first made absolute against the current
// directory; when it then names an existing folder, the copy goes into that folder under the
// source's own file name. The source is read while other writers are denied; the destination is
// created or emptied and held with no sharing. Raises EFOpenError "Cannot open file <source>",
// EFCreateError "Cannot create file <absolute destination>", and for a failure part-way
// EReadError "Cannot read file <source>" or EWriteError "Cannot write file <absolute
// destination>"; after a part-way failure the incomplete destination is removed. The source is
// never changed.
void DuplicateFile(const std::string& source, const std::string& destination);

// Removes a file with DeleteFileA; whether that succeeded is not reported.
void RemoveFile(const std::string& path);

// Starts a program through ShellExecuteA (no verb) with `parameters`, `directory` as its working
// directory and `showCmd`, owned by `owner`, and returns at once. A `fileName` without a folder
// part is run from `directory` by its full path, so a program of the same name in the current
// directory or on the search path is never started instead. Raises ELaunchError
// "Cannot run file <full path>" when the shell reports that it could not start the program.
void LaunchProgram(HWND owner, const std::string& fileName, const std::string& parameters,
                   const std::string& directory, int showCmd);
