#pragma once
// Worklist entries in the DICOM JSON model (PS3.18 Annex F): a JSON dataset becomes the values of
// an order (keyed by lower-case tag, as OrderApplier takes them), and an entry's row becomes a
// dataset. The worklist fields are those of the table structure: top-level attributes, and the
// attributes of the one item of the Scheduled Procedure Step Sequence for the fields between the
// sequence's start and end rows. Keywords and VRs come from DCMTK's data dictionary; a field the
// dictionary does not know (a site's own) takes its VR from its DICOM type.
//
// A dataset is taken whole or not at all: the first attribute that cannot be a value of its field
// (unknown, not a field of this worklist, the wrong VR, type, length or form, an invalid date or
// time) is named with the reason, and no value is given.
#include "dicom/definition.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace orv {

// Why an attribute of a request is refused: the attribute ("PatientBirthDate (00100030)", or the
// name as the request gave it) and the reason.
struct AttributeProblem {
    QString attribute;
    QString reason;
};

// The entry's WLID travels as a private attribute, so a dataset stays DICOM JSON: the private
// creator (0021,0010) "ORVANE" and (0021,1000) LO the WLID.
inline constexpr quint16 kIdGroup = 0x0021;
inline constexpr quint16 kIdCreatorElement = 0x0010;
inline constexpr quint16 kIdElement = 0x1000;
inline constexpr char kIdCreator[] = "ORVANE";

// The Scheduled Procedure Step Sequence, which holds a worklist entry's step.
inline constexpr quint16 kStepGroup = 0x0040;
inline constexpr quint16 kStepElement = 0x0100;

struct ApiField {
    quint16 group = 0;
    quint16 element = 0;
    QString keyword; // the dictionary's keyword; the field's description where it has none
    QString vr;      // the dictionary's VR; else DA, TM, UI from the DICOM type, or LO
    QString key;     // the tag in lower case: the key of order values
    QString description;
    QString column;  // its column in DICOMWorkList
    int length = 0;  // the field's length in the table structure; 0: none given
    bool inStep = false;
};

// The worklist fields as the API offers them, from the table structure.
class WorklistFields {
public:
    explicit WorklistFields(const QList<StructureRow>& structure);
    const QList<ApiField>& fields() const { return fields_; }
    const ApiField* find(quint16 group, quint16 element) const;
    // The structure as matching reads dicom.sql: the WLID row first.
    const Definition& definition() const { return definition_; }

private:
    QList<ApiField> fields_;
    Definition definition_;
};

// The tag of "00100020", "0010,0020", "(0010,0020)" or a dictionary keyword ("PatientID"); false when
// the text is none of these.
bool attributeTag(const QString& text, quint16& group, quint16& element);
// "PatientID (00100020)"; the tag alone when the dictionary does not know it.
QString attributeName(quint16 group, quint16 element);
// The dictionary's keyword and VR of a tag; empty when it does not know the tag.
QString dictionaryKeyword(quint16 group, quint16 element);
QString dictionaryVr(quint16 group, quint16 element);

// Why `value` (one value of a multi-valued attribute, blanks around it removed where the VR ignores
// them) is no value of `vr` within `length` characters (0: the VR's own limit); empty when it is.
QString valueProblem(const QString& vr, const QString& value, int length = 0);

// The order values of a JSON dataset (the body of POST and PUT): every worklist field, those the
// dataset lacks empty. The dataset's own WLID attribute, if any, goes to `givenId`. False with
// `problem` when the body is not one dataset of this worklist, or has no patient name.
bool entryOfDataset(const QByteArray& body, const WorklistFields& fields, QHash<QString, QString>& values,
                    QString& givenId, AttributeProblem& problem);

// The dataset of an entry: `values` keyed by lower-case tag, the step's fields in the one item of
// the Scheduled Procedure Step Sequence, and the WLID attribute.
QJsonObject datasetOfEntry(const WorklistFields& fields, const QString& wlid,
                           const QHash<QString, QString>& values);

} // namespace orv
