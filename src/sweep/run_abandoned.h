#pragma once
// The run's abandon, thrown out of the anti-freeze hook when the window was
// asked to close during a run (or `sarakiyo --check` got a stop signal). It
// unwinds through the mail call (which drops the connection without QUIT)
// to the handler that started the run. A catch-all on its way must rethrow
// it; stages never see it (RunStage, stage.h).
struct RunAbandoned {
    // Where the stop found the session that had DELE accepted: before QUIT
    // (nothing deleted), or after it, with QUIT answered "+OK", "-ERR", or
    // not at all within the stop's grace (the server may have deleted).
    enum class AtQuit { Before, Confirmed, Refused, Unconfirmed } quit = AtQuit::Before;
    // The session was IMAP's, whose MOVE (or, for imap_action = "delete",
    // EXPUNGE) plays QUIT's part above.
    enum class Session { Pop3, ImapMove, ImapDelete } session = Session::Pop3;
};
