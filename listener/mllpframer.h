#pragma once
// Cuts the byte stream of one connection into frames of the minimal lower layer protocol (MLLP):
// a start block 0x0B, the message, an end block 0x1C 0x0D. Bytes may arrive in any pieces;
// a frame may span many reads and one read may hold many frames.
#include <QByteArray>
#include <QByteArrayView>
#include <limits>
#include <vector>

namespace orv {

class MllpFramer {
public:
    // Why a frame was not kept whole: it is larger than the frame limit, or the listener had no
    // room left for it (its bytes held across all connections).
    enum class Cut { None, TooLarge, NoRoom };

    struct Frame {
        // The whole frame as received, start block and end block included. For a cut frame, only
        // its head (at most kHeadBytes), enough to find the header and answer it.
        QByteArray bytes;
        Cut cut = Cut::None;
    };

    // What is kept of a cut frame: its header lies in its first few hundred bytes.
    static constexpr qsizetype kHeadBytes = 16 * 1024;

    explicit MllpFramer(qsizetype maxFrameBytes);

    // Takes the next bytes of the stream and returns the frames completed by them, in order.
    std::vector<Frame> feed(QByteArrayView data);

    // The most the framer may hold for an unfinished frame from now on; a frame that would need
    // more is cut (NoRoom): the rest of it is read and dropped as it comes.
    void setRoom(qsizetype bytes) { room_ = bytes; }
    // The memory the unfinished frame holds.
    qsizetype held() const { return frame_.capacity(); }

    // True while a frame has started and its end block has not yet arrived.
    bool inFrame() const { return state_ != State::BetweenFrames; }

    static constexpr char kStartBlock = 0x0B;
    static constexpr char kEndBlock = 0x1C;
    static constexpr char kCarriageReturn = 0x0D;

private:
    enum class State { BetweenFrames, InFrame };

    void append(QByteArrayView bytes);

    qsizetype maxFrameBytes_;
    qsizetype room_ = std::numeric_limits<qsizetype>::max();
    State state_ = State::BetweenFrames;
    Cut cut_ = Cut::None;
    QByteArray frame_;
    bool afterEndBlock_ = false; // the last byte taken was 0x1C: a 0x0D next ends the frame
};

} // namespace orv
