#pragma once
// Opening a file the program reads (settings, lists, certificates) without
// ever blocking: a FIFO, a device or a folder under that name is refused with
// a reason instead of holding the thread.
#include <cstdio>
#include <string>

// Opens path for reading when it names a regular file (symbolic links
// followed). Returns a stream positioned at the start, or null with errnoOut
// set: the open's errno, or EISDIR for a folder, EINVAL for any other kind of
// file (FIFO, socket, device). Never waits on a FIFO.
std::FILE* OpenRegularFile(const std::string& path, int& errnoOut);

// Reads f to its end, or to a little past limit bytes: a file that may grow
// while it is read is refused by its length, never held whole. False when
// reading failed (errno set).
bool ReadUpToLimit(std::FILE* f, std::size_t limit, std::string& text);

// The reason of a failed OpenRegularFile for a pane line (Shift_JIS):
// "not a regular file" in Japanese for EINVAL, the system's text otherwise.
std::string RegularFileProblem(int error);

// name inside folder: "folder/name", one slash between; name alone when
// folder is empty (the current folder).
std::string PathInFolder(const std::string& folder, const std::string& name);
