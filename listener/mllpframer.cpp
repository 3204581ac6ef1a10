#include "listener/mllpframer.h"

#include <algorithm>

namespace orv {

MllpFramer::MllpFramer(qsizetype maxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

void MllpFramer::append(QByteArrayView bytes) {
    if (cut_ != Cut::None) return;
    const qsizetype needed = frame_.size() + bytes.size();
    if (needed <= maxFrameBytes_ && needed <= room_) {
        frame_.append(bytes);
        return;
    }
    // Keep the head for the answer and drop the rest as it comes: memory stays bounded.
    cut_ = needed > maxFrameBytes_ ? Cut::TooLarge : Cut::NoRoom;
    const qsizetype head = std::min(kHeadBytes, maxFrameBytes_);
    if (frame_.size() < head)
        frame_.append(bytes.first(std::min(bytes.size(), head - frame_.size())));
    else
        frame_.truncate(head);
    frame_.squeeze();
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
            cut_ = Cut::None;
            afterEndBlock_ = false;
            pos = start + 1;
            continue;
        }
        if (afterEndBlock_) {
            afterEndBlock_ = false;
            if (data[pos] == kCarriageReturn) {
                append(data.sliced(pos, 1));
                frames.push_back({std::move(frame_), cut_});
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
