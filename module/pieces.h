// Work cut into pieces and shared out between the calling thread and a pool
// of native threads that the extension starts once and keeps (pieces.cpp):
// the GIL is released once for the whole of the work, and the threads of
// the pool never take it.  A binding whose work splits into independent
// pieces (the circles of a grid, runs of points, batches of lines) passes
// its kernel as a PieceWork.
#ifndef TELLUSYN_PIECES_H
#define TELLUSYN_PIECES_H

#include <stddef.h>

#include "pycompat.h"

// The work of piece k of a call (0 <= k < count) on the data of context;
// false where it could not be done (its memory was not had), which stops
// the taking of pieces.  Run without the GIL, on any thread.
typedef bool (*PieceWork)(void *context, ptrdiff_t k);

// The outcomes of run_pieces.
enum PiecesOutcome {
    PIECES_DONE = 0,         // every piece done
    PIECES_INTERRUPTED = -1, // a signal's handler raised (a Ctrl-C): its exception is set
    PIECES_FAILED = 1,       // a piece returned false: no exception is set
};

// Every piece of work(context, k), k = 0 .. count - 1, on at most threads
// threads, the calling thread one of them, each taking the next piece left
// until none is.  Called with the GIL held, which it releases meanwhile and
// holds again on return.  The calling thread runs the signals' handlers at
// least every SIGNAL_CHECK_MS of its time (between its pieces, and while it
// waits for those begun elsewhere): one that raises, or a piece that fails,
// stops the taking of pieces, and run_pieces returns once those begun are
// done.  The pool is made again in a process forked from this one.
PiecesOutcome run_pieces(PieceWork work, void *context, ptrdiff_t count, ptrdiff_t threads);

// How often the calling thread looks for signals, at most (ms).
enum { SIGNAL_CHECK_MS = 10 };

#endif
