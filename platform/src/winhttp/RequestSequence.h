// Where a request stands, and where the current leg of its transfer stands, with every move
// of both in one transition function. A leg is one request on the wire (after a proxy's
// tunnel, if any) and its answer; libcurl may run several legs (redirects, challenges it
// answers itself) before the answer that is handed on.
#pragma once

namespace tolvarn2 {

namespace platform::http {

enum class Stage {
    Idle,              // no transfer: not sent yet, or a send failed before it started
    Sending,           // the transfer runs; its request is not on the wire yet
    AwaitingResponse,  // the request is out; no answer yet
    AnswerPending,     // a header block ended that is the answer, unless libcurl follows it with another
    ResponseIn,        // the answer's headers are in; its body and trailers follow
};

// The leg's notifications come in this order; each stage says which one is due next.
enum class LegStage {
    Fresh,       // nothing announced yet
    Resolving,   // RESOLVING_NAME raised: NAME_RESOLVED is due with the first socket
    Connecting,  // a new connection's socket is open: CONNECTED_TO_SERVER is due with the request
    Sending,     // SENDING_REQUEST raised: REQUEST_SENT is due once libcurl has written it
    RequestOut,  // the request is on the wire; only an answer to it can come now
};

enum class Event {
    Dropped,          // a send let the transfer before it go
    Started,          // a send set a fresh transfer going
    ResolverStarted,  // libcurl looks up a name
    SocketOpened,     // libcurl opened a socket for a new connection
    RequestIssued,    // libcurl is about to write this leg's request
    RequestSent,      // libcurl wrote the request of this leg out
    TunnelStatus,     // a status line from the proxy, answering its CONNECT
    ResponseStatus,   // a status line answering the request
    MaybeAnswered,    // a block ended that libcurl may still answer itself: a refused tunnel or a challenge
    LegEnded,         // the answer's block ended; whatever libcurl does next is a new leg
    Answered,         // the answer is known: its block ended, or its body began
    Ended,            // the transfer ended: a pending answer was the last one
    EndedAfterBlock,  // the transfer ended cleanly after a whole header block: that block is the answer
};

struct Position {
    Stage stage = Stage::Idle;
    LegStage leg = LegStage::Fresh;
    bool operator==(const Position&) const = default;
};

Position Next(Position position, Event event);

const char* NameOf(Stage stage);
const char* NameOf(LegStage leg);
const char* NameOf(Event event);

// With TOLVARN_TRACE set in the environment, a line on standard error for each move, with
// the milliseconds since the first.
void TraceMove(const void* request, Position from, Event event, Position to);

}  // namespace platform::http

}  // namespace tolvarn2
