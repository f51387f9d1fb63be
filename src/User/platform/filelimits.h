#ifndef FILELIMITS_H
#define FILELIMITS_H

// A write past the process's file size limit fails like any other failed write instead of
// ending the program: a log that reached the limit must never end a job half-way (a headset
// left in its radio's boot mode). Called once at start.
void keep_running_past_file_limits();

// A tower of hubs puts a hundred headsets and more on one station, each with its port and its
// job's descriptors: the soft limit on open files is raised to the hard one, which any process
// may do. The soft limit in force afterwards, or -1 when there is none to tell. Called once at
// start.
long raise_open_file_limit();
// The soft limit on open files in force, or -1 when there is none to tell.
long open_file_limit();

#endif // FILELIMITS_H
