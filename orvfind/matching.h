#pragma once
// Worklist matching, free of any network or database handle: a query, taken out of the DICOM
// identifier into plain values, becomes one SQL statement over the columns that dicom.sql defines,
// plus the list of attributes each response carries.
//
// Matching follows the worklist model (C-FIND) of DICOM PS3.4, C.2.2.2 and Annex K:
// - An empty value, or one made only of "*", is universal matching: no condition, returned only.
// - "*" and "?" in any other value are wildcards (not for dates, times and UIDs).
// - Dates "d1-d2", "-d2", "d1-" are ranges; a time range next to a date key at the same level
//   (Scheduled Procedure Step Start Date and Time) is one combined date-time range from d1 t1 to
//   d2 t2. Times compare as times on both sides, whatever their precision: a stored "1200" is
//   12:00:00, a query bound "1700" as upper bound or single value takes all of 17:00 up to 17:00:59.
//   A stored date is its first eight digits.
// - A stored value with several values ("CC56\NN77") matches when any one of them matches.
// - A UID value may be a list "uid1\uid2\...": any of them matches.
// - Keys inside an item of a sequence key (Scheduled Procedure Step Sequence) match the fields
//   that dicom.sql lists between its DT_STARTSEQUENCE and DT_ENDSEQUENCE lines. The table holds
//   one row per step, so every matching row is one response with one item in the sequence. A
//   sequence sent without an item or with one empty item asks for the whole item (C.2.2.2.6).
//   A sequence inside an item (its lines between the item's own sequence lines) is returned with
//   its fields; keys with values at that depth are not matched.
// - Person names (VR PN) match without regard to the case of the letters A-Z (SQLite's NOCASE and
//   LIKE); other letters, e.g. accented ones, must match in case. Every other VR matches with case.
// - A stored value that is empty does not match a key with a value, with one exception that the
//   site may switch off (WorklistQuery::stepsWithoutStationForAll): a step whose Scheduled Station
//   AE Title (0040,0001) is empty is offered to every station.
// - A key the table does not hold is no condition; it is returned empty (and listed in
//   unsupportedKeys, so the responses can carry the warning status for optional keys).
#include "dicom/definition.h"
#include "dicom/performedstep.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace orv {

struct QueryConverter;

// One attribute of the identifier; value already decoded from the query's character set.
struct QueryKey {
    quint16 group = 0;
    quint16 element = 0;
    QString vr;             // "PN", "DA", "TM", "UI", ... as the data dictionary gives it
    QString value;          // blanks around it removed
    bool matchOnly = false; // added by a query converter: matched, not returned
    // Set by a query converter: the value is taken as it stands, equal stored value only, so a
    // calling AE title such as "*" or "STATION?" is no wildcard. Empty is still no condition.
    bool literal = false;
    // A sequence inside the item whose own item carries a value: values at that depth are not
    // matched (the key is listed in unsupportedKeys).
    bool nestedValue = false;
    // A sequence inside the item: the keys of its first item, which the response returns (none:
    // the whole item).
    QList<QueryKey> itemKeys;
};

// A sequence key with the keys of its item (none when the query sends the sequence empty).
struct QuerySequence {
    quint16 group = 0;
    quint16 element = 0;
    int itemCount = 0; // more than one item is not a valid worklist query
    QList<QueryKey> keys;
    bool matchOnly = false;
};

struct WorklistQuery {
    QList<QueryKey> keys; // top-level keys other than sequences and Specific Character Set
    QList<QuerySequence> sequences;
    // Whether a step without Scheduled Station AE Title (0040,0001) is offered to a query for a
    // station (the site's choice, dicom.ini "OfferStepsWithoutStation"); otherwise the standard's
    // rule holds: an empty stored value does not match a key with a value.
    bool stepsWithoutStationForAll = true;
    // Private data elements of the query that carry a value ("gggg,eeee", with the sequence path):
    // neither matched nor returned, they make the pending responses carry the warning status for
    // optional keys not supported. Private keys without a value and private creators are dropped
    // without a word.
    QStringList ignoredPrivateKeys;
};

// What a response carries: each key with the result column that holds its value (-1: the table
// does not hold it, returned empty).
struct ReturnKey {
    quint16 group = 0;
    quint16 element = 0;
    QString vr;
    int column = -1;
    // A sequence inside a sequence's item that dicom.sql holds (the Scheduled Protocol Code
    // Sequence inside the Scheduled Procedure Step): the keys of its one item.
    bool isSequence = false;
    QList<ReturnKey> items;
};
struct ReturnSequence {
    quint16 group = 0;
    quint16 element = 0;
    QList<ReturnKey> keys;
};

struct WorklistSql {
    QString sql;        // result column 0 is always WLID
    QStringList params; // bound in order, as text
    // The same query in two steps, so an answer of any size is streamed: idSql (with params) gives
    // the rowid of every match, rowSql the result columns of the rows whose rowids are in the JSON
    // array bound as its one parameter. Empty for a statement made by hand: then sql is used.
    QString idSql;
    QString rowSql;
    QList<ReturnKey> keys;
    QList<ReturnSequence> sequences;
    QStringList unsupportedKeys; // "gggg,eeee" of keys with a value that the table does not hold
};

// A query that no worklist SCP can answer: invalid values or an identifier that does not fit the
// worklist model. The network side answers it with an error status.
class QueryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// With `hideFinished`, entries whose performed procedure steps are COMPLETED or DISCONTINUED are
// left out (the table PERFORMEDSTEPS must exist). Without `accessionLinks` only the steps that name
// their entry by Study Instance UID are looked at: right when no step names one by accession number
// alone, and it spares a lookup for every row read. Throws QueryError.
WorklistSql buildWorklistQuery(const Definition& definition, const WorklistQuery& query,
                               bool hideFinished = false, bool accessionLinks = true);

// Applies the settings' query converters for a calling AE title: the attribute is set at the level
// where dicom.sql holds it (inside the sequence item for fields between the sequence lines); an
// attribute the query did not carry is added for matching only. The values set are literal.
void applyQueryConverters(WorklistQuery& query, const QList<QueryConverter>& converters,
                          const QString& callingAe, const Definition& definition);

// Short text of a query for the query log: "0010,0010=DOE* 0040,0100[0].0008,0060=CT ...".
QString describeQuery(const WorklistQuery& query);

// The worklist's columns that link an entry to its performed steps, as "DICOMWorkList"."column";
// empty for an attribute the definition has no column for.
EntryLinkColumns worklistLinkColumns(const Definition& definition);

// Indexes the serving side adds to those of the table rebuild ("CREATE INDEX IF NOT EXISTS"): WLID,
// by which the fetch statistics update rows, Patient's Name without case, and Modality with the
// start date.
QStringList worklistIndexStatements(const Definition& definition);

} // namespace orv
