#ifndef FILELIMITS_H
#define FILELIMITS_H

// A write past the process's file size limit fails like any other failed write instead of
// ending the program: a log that reached the limit must never end a job half-way (a headset
// left in its radio's boot mode). Called once at start.
void keep_running_past_file_limits();

#endif // FILELIMITS_H
