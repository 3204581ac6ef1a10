#include "listener/mllpframer.h"

namespace orv {

MllpFramer::MllpFramer(qsizetype maxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

void MllpFramer::append(QByteArrayView bytes) {
    if (state_ == State::Oversized) return;
    if (frame_.size() + bytes.size() > maxFrameBytes_) {
        // Keep the head for the answer, drop the rest as it comes: memory stays bounded.
        frame_.append(bytes.first(maxFrameBytes_ - frame_.size()));
        state_ = State::Oversized;
        return;
    }
    frame_.append(bytes);
}

std::vector<MllpFramer::Frame> MllpFramer::feed(QByteArrayView data) {
    std::vector<Frame> frames;
    qsizetype pos = 0;
    while (pos < data.size()) {
        if (state_ == State::BetweenFrames) {
            // Line feeds, NULs and other filler some senders put between frames are not messages.
            const qsizetype start = data.indexOf(kStartBlock, pos);
            if (start < 0) break;
            frame_.clear();
            frame_.append(kStartBlock);
            state_ = State::InFrame;
            afterEndBlock_ = false;
            pos = start + 1;
            continue;
        }
        if (afterEndBlock_) {
            afterEndBlock_ = false;
            if (data[pos] == kCarriageReturn) {
                append(data.sliced(pos, 1));
                frames.push_back({std::move(frame_), state_ == State::Oversized});
                frame_ = QByteArray();
                state_ = State::BetweenFrames;
                ++pos;
                continue;
            }
        }
        // The start block never occurs inside a message: one here means the sender gave up on
        // the unfinished frame and starts over, so the unfinished part is dropped.
        qsizetype stop = pos;
        while (stop < data.size() && data[stop] != kEndBlock && data[stop] != kStartBlock)
            ++stop;
        append(data.sliced(pos, stop - pos));
        pos = stop;
        if (pos == data.size()) break;
        if (data[pos] == kStartBlock) {
            state_ = State::BetweenFrames;
            continue;
        }
        append(data.sliced(pos, 1));
        afterEndBlock_ = true;
        ++pos;
    }
    return frames;
}

} // namespace orv
