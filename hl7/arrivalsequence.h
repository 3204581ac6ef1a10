#pragma once
// The arrival sequence in the names of message and order files. The local time at the front of a
// name is for people; the order in which the order loop takes the files comes from the sequence
// after it, which never goes back:
//   message file (the HL7 listener): "yyyymmdd_hhmmss_zzz_<sequence>.hl7"
//   order file (the conversion):     "yyyymmddhhmmsszzz_<sequence>.txt"
// The sequence is the time in milliseconds since 1970 in UTC, so the autumn clock change, which
// repeats an hour of local time, does not touch it. It is also at least one more than the last
// sequence given and than every sequence already waiting in the folder, so a clock stepped back
// (also while the program was not running) cannot put a new file before an older one.
#include <QString>
#include <QStringView>

namespace orv {

// The sequence (12 to 18 digits) of a name of either form, whatever its extension; -1 for any
// other name.
qint64 arrivalSequenceOf(QStringView name);

// The highest sequence among the names in the folder of `prefix` that begin with the rest of
// `prefix` (a folder with its trailing separator, or a folder and the start of every name);
// -1 when there is none.
qint64 highestArrivalSequence(const QString& prefix);

class ArrivalSequence {
public:
    // `prefix` names the files a new name must follow, as for highestArrivalSequence; the folder
    // is read at the first next() only.
    explicit ArrivalSequence(QString prefix = {});

    // The next sequence: the clock's time in UTC milliseconds, but later than every sequence
    // given before and than the folder's highest at the first call.
    qint64 next();

private:
    QString prefix_;
    qint64 last_ = -1;
    bool folderRead_ = false;
};

} // namespace orv
