/*
 * Works out where a request stands after each event and, on demand, traces the moves to stderr. A
 * position has two halves, the stage of the whole exchange and the leg of the current connection
 * attempt and request, each with its own transition function. Next joins the two and keeps no
 * state, so the caller stores the result.
 */
#include "RequestSequence.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tolvarn2 {

namespace platform::http {
namespace {

// An event that does not fit the current stage leaves it as it is, so repeated or late events do
// no harm: a second RequestSent finds AwaitingResponse and stays there.
Stage NextStage(Stage stage, Event event) {
    switch (event) {
        case Event::Dropped:
            return Stage::Idle;
        case Event::Started:
            return Stage::Sending;
        case Event::RequestSent:
            return stage == Stage::Sending ? Stage::AwaitingResponse : stage;
        // Another block replaces a pending answer: the leg goes on from where that answer came.
        case Event::TunnelStatus:
            // Back to Sending, not AwaitingResponse, so that the RequestSent still to come can
            // move the stage on.
            return stage == Stage::AnswerPending ? Stage::Sending : stage;
        case Event::ResponseStatus:
            return stage == Stage::AnswerPending ? Stage::AwaitingResponse : stage;
        case Event::MaybeAnswered:
            return Stage::AnswerPending;
        case Event::Answered:
            return Stage::ResponseIn;
        case Event::Ended:
            // Only a pending answer becomes final here; a transfer that ends while still Sending
            // or AwaitingResponse keeps that stage.
            return stage == Stage::AnswerPending ? Stage::ResponseIn : stage;
        case Event::EndedAfterBlock:
            // After Dropped the stage is Idle, and a late end must not make an answer appear.
            return stage == Stage::Idle ? stage : Stage::ResponseIn;
        case Event::ResolverStarted:
        case Event::SocketOpened:
        case Event::RequestIssued:
        case Event::LegEnded:
            return stage;
    }
    return stage;
}

LegStage NextLeg(LegStage leg, Event event) {
    switch (event) {
        case Event::Dropped:
        case Event::Started:
        case Event::LegEnded:
            return LegStage::Fresh;
        case Event::ResolverStarted:
            return LegStage::Resolving;
        // A second address tried is a second socket of the same connection attempt.
        case Event::SocketOpened:
            // A socket opened once the request is being sent or is out does not take the leg back.
            // From Fresh it goes straight to Connecting, as no resolver event need come first.
            return leg == LegStage::Sending || leg == LegStage::RequestOut ? leg : LegStage::Connecting;
        case Event::RequestIssued:
            return LegStage::Sending;
        // The answer's status line tells that the request went out, if nothing did before.
        case Event::RequestSent:
        case Event::ResponseStatus:
            // From Connecting, for example, neither event moves the leg: only RequestIssued leads
            // to Sending, and only Sending leads to RequestOut.
            return leg == LegStage::Sending ? LegStage::RequestOut : leg;
        case Event::TunnelStatus:
        case Event::MaybeAnswered:
        case Event::Answered:
        case Event::Ended:
        case Event::EndedAfterBlock:
            return leg;
    }
    return leg;
}

bool Tracing() {
    // The environment is read once, at the first call; the variable counts as set whatever its
    // value, and later changes have no effect.
    static const bool tracing = std::getenv("TOLVARN_TRACE") != nullptr;
    return tracing;
}

}  // namespace

Position Next(Position position, Event event) {
    // Both halves start from the old position, so neither sees the other's move: RequestSent at
    // Sending/Sending gives AwaitingResponse/RequestOut.
    return {NextStage(position.stage, event), NextLeg(position.leg, event)};
}

const char* NameOf(Stage stage) {
    switch (stage) {
        case Stage::Idle:
            return "Idle";
        case Stage::Sending:
            return "Sending";
        case Stage::AwaitingResponse:
            return "AwaitingResponse";
        case Stage::AnswerPending:
            return "AnswerPending";
        case Stage::ResponseIn:
            return "ResponseIn";
    }
    return "?";
}

const char* NameOf(LegStage leg) {
    switch (leg) {
        case LegStage::Fresh:
            return "Fresh";
        case LegStage::Resolving:
            return "Resolving";
        case LegStage::Connecting:
            return "Connecting";
        case LegStage::Sending:
            return "Sending";
        case LegStage::RequestOut:
            return "RequestOut";
    }
    return "?";
}

const char* NameOf(Event event) {
    switch (event) {
        case Event::Dropped:
            return "Dropped";
        case Event::Started:
            return "Started";
        case Event::ResolverStarted:
            return "ResolverStarted";
        case Event::SocketOpened:
            return "SocketOpened";
        case Event::RequestIssued:
            return "RequestIssued";
        case Event::RequestSent:
            return "RequestSent";
        case Event::TunnelStatus:
            return "TunnelStatus";
        case Event::ResponseStatus:
            return "ResponseStatus";
        case Event::MaybeAnswered:
            return "MaybeAnswered";
        case Event::LegEnded:
            return "LegEnded";
        case Event::Answered:
            return "Answered";
        case Event::Ended:
            return "Ended";
        case Event::EndedAfterBlock:
            return "EndedAfterBlock";
    }
    return "?";
}

void TraceMove(const void* request, Position from, Event event, Position to) {
    // Events that change neither half print nothing.
    if (!Tracing() || from == to) return;
    // Set at the first move printed and shared by all requests, so times count from that move, not
    // from the start of the process.
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::fprintf(stderr, "tolvarn: %6lld ms request %p: %s/%s --%s--> %s/%s\n", static_cast<long long>(elapsed.count()),
        request, NameOf(from.stage), NameOf(from.leg), NameOf(event), NameOf(to.stage), NameOf(to.leg));
}

}  // namespace platform::http

}  // namespace tolvarn2
