// The moves of a request and of its transfer's current leg, as a table.
#include <gtest/gtest.h>

#include "winhttp/RequestSequence.h"

using namespace tolvarn2;

using platform::http::Event;
using platform::http::LegStage;
using platform::http::NameOf;
using platform::http::Next;
using platform::http::Position;
using platform::http::Stage;

namespace {

struct Move {
    Position from;
    Event event;
    Position to;
};

TEST(RequestSequence, EveryMoveOfTheRequestAndItsLeg) {
    const Move moves[] = {
        // A send starts afresh from wherever the request stood.
        {{Stage::ResponseIn, LegStage::RequestOut}, Event::Started, {Stage::Sending, LegStage::Fresh}},
        {{Stage::Sending, LegStage::Sending}, Event::Dropped, {Stage::Idle, LegStage::Fresh}},
        // A new connection announces itself in order.
        {{Stage::Sending, LegStage::Fresh}, Event::ResolverStarted, {Stage::Sending, LegStage::Resolving}},
        {{Stage::Sending, LegStage::Resolving}, Event::SocketOpened, {Stage::Sending, LegStage::Connecting}},
        {{Stage::Sending, LegStage::Connecting}, Event::SocketOpened, {Stage::Sending, LegStage::Connecting}},
        {{Stage::Sending, LegStage::Connecting}, Event::RequestIssued, {Stage::Sending, LegStage::Sending}},
        {{Stage::Sending, LegStage::Sending}, Event::RequestSent, {Stage::AwaitingResponse, LegStage::RequestOut}},
        // A reused connection goes straight to the request.
        {{Stage::Sending, LegStage::Fresh}, Event::RequestIssued, {Stage::Sending, LegStage::Sending}},
        // An answer's status line tells that the request went out.
        {{Stage::AwaitingResponse, LegStage::Sending}, Event::ResponseStatus,
            {Stage::AwaitingResponse, LegStage::RequestOut}},
        {{Stage::AwaitingResponse, LegStage::RequestOut}, Event::Answered, {Stage::ResponseIn, LegStage::RequestOut}},
        {{Stage::ResponseIn, LegStage::RequestOut}, Event::LegEnded, {Stage::ResponseIn, LegStage::Fresh}},
        // A proxy's tunnel: its answer comes while the connection is still being made.
        {{Stage::Sending, LegStage::Connecting}, Event::TunnelStatus, {Stage::Sending, LegStage::Connecting}},
        {{Stage::Sending, LegStage::Connecting}, Event::MaybeAnswered, {Stage::AnswerPending, LegStage::Connecting}},
        {{Stage::AnswerPending, LegStage::Connecting}, Event::TunnelStatus, {Stage::Sending, LegStage::Connecting}},
        // A challenge libcurl may answer: another block replaces it, or the end makes it the answer.
        {{Stage::AwaitingResponse, LegStage::Fresh}, Event::MaybeAnswered, {Stage::AnswerPending, LegStage::Fresh}},
        {{Stage::AnswerPending, LegStage::Sending}, Event::ResponseStatus,
            {Stage::AwaitingResponse, LegStage::RequestOut}},
        {{Stage::AnswerPending, LegStage::Fresh}, Event::Ended, {Stage::ResponseIn, LegStage::Fresh}},
        {{Stage::AwaitingResponse, LegStage::RequestOut}, Event::Ended,
            {Stage::AwaitingResponse, LegStage::RequestOut}},
        {{Stage::AwaitingResponse, LegStage::Fresh}, Event::EndedAfterBlock, {Stage::ResponseIn, LegStage::Fresh}},
        {{Stage::Idle, LegStage::Fresh}, Event::EndedAfterBlock, {Stage::Idle, LegStage::Fresh}},
        // Nothing but an answer moves a request that has one.
        {{Stage::ResponseIn, LegStage::Fresh}, Event::RequestSent, {Stage::ResponseIn, LegStage::Fresh}},
        {{Stage::ResponseIn, LegStage::Fresh}, Event::ResponseStatus, {Stage::ResponseIn, LegStage::Fresh}},
    };
    for (const Move& move : moves) {
        const Position to = Next(move.from, move.event);
        EXPECT_EQ(to, move.to) << NameOf(move.from.stage) << "/" << NameOf(move.from.leg) << " on "
                               << NameOf(move.event) << " gave " << NameOf(to.stage) << "/" << NameOf(to.leg);
    }
}

}  // namespace
