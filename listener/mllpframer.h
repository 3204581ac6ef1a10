#pragma once
// Cuts the byte stream of one connection into frames of the minimal lower layer protocol (MLLP):
// a start block 0x0B, the message, an end block 0x1C 0x0D. Bytes may arrive in any pieces;
// a frame may span many reads and one read may hold many frames.
#include <QByteArray>
#include <QByteArrayView>
#include <vector>

namespace orv {

class MllpFramer {
public:
    struct Frame {
        // The whole frame as received, start block and end block included. For an oversized frame,
        // only its first maxFrameBytes bytes, enough to find the header and answer it.
        QByteArray bytes;
        bool oversized = false;
    };

    explicit MllpFramer(qsizetype maxFrameBytes);

    // Takes the next bytes of the stream and returns the frames completed by them, in order.
    std::vector<Frame> feed(QByteArrayView data);

    // True while a frame has started and its end block has not yet arrived.
    bool inFrame() const { return state_ != State::BetweenFrames; }

    static constexpr char kStartBlock = 0x0B;
    static constexpr char kEndBlock = 0x1C;
    static constexpr char kCarriageReturn = 0x0D;

private:
    enum class State { BetweenFrames, InFrame, Oversized };

    void append(QByteArrayView bytes);

    qsizetype maxFrameBytes_;
    State state_ = State::BetweenFrames;
    QByteArray frame_;
    bool afterEndBlock_ = false; // the last byte taken was 0x1C: a 0x0D next ends the frame
};

} // namespace orv
