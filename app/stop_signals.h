// SIGTERM, SIGINT and SIGHUP: caught from the first instructions of main,
// read by the runs between frames, and carried out once a run has cleaned
// up, so that the program ends by the signal it was sent, as hosts and
// shells expect of a program they stop.
#pragma once

namespace korvale {

// Catches the stop signals, each becoming a request the runs read with
// stop_requested(). A signal inherited as ignored stays ignored (nohup, a
// job started in the background by a shell without job control).
void catch_stop_signals();

// Whether a stop signal has come, and which (0: none).
bool stop_requested();
int stop_signal();

// Ends the process by the stop signal that came, with that signal's own
// action, once standard output and error are flushed. Returns at once when
// none came.
void end_by_stop_signal();

}  // namespace korvale
