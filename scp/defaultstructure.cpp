/*
 * Builds the standard list of worklist fields from a fixed table. The table is plain text and
 * numbers, and the loop turns it into StructureRow values in the same order, which matters because
 * a sequence is expressed only by the rows between its start and its end. Each call returns a new
 * list.
 */
#include "scp/defaultstructure.h"

namespace orv {

QList<StructureRow> defaultStructure() {
    // The tag is group and element as eight hexadecimal digits without a separator: "00080050" is
    // (0008,0050). The rows that start and end the sequence carry no value, hence their length 0.
    struct Field {
        const char* description;
        const char* tag;
        int length;
        const char* dicomType;
        const char* hl7;
    };
    // Study Instance UID first: the record editor makes that value itself and relies on its place.
    // The scheduled procedure step attributes sit between the sequence start and its delimiter.
    static const Field fields[] = {
        {"StudyInstanceUID", "0020000d", 64, "DT_UI", "---"},
        {"AccessionNumber", "00080050", 16, "DT_STR", "OBR.18"},
        {"ReferringPhysician", "00080090", 64, "DT_STR", "PV1.8"},
        {"PatientName", "00100010", 64, "DT_STR", "PID.5"},
        {"PatientID", "00100020", 64, "DT_STR", "PID.3.1"},
        {"PatientBirthDate", "00100030", 8, "DT_DATE", "PID.7.DATE"},
        {"PatientSex", "00100040", 16, "DT_STR", "PID.8"},
        {"OtherPatientIDs", "00101000", 64, "DT_STR", "PID.4.1"},
        {"ReqPhysician", "00321032", 64, "DT_STR", "OBR.16"},
        {"ReqProcDescription", "00321060", 64, "DT_STR", "OBR.4.2"},
        {"--------SchedProcStepSeq", "00400100", 0, "DT_STARTSEQUENCE", "---"},
        {"Modality", "00080060", 16, "DT_STR", "OBR.24"},
        {"ScheduledAET", "00400001", 16, "DT_STR", "---"},
        {"StartDate", "00400002", 8, "DT_DATE", "OBR.7.DATE"},
        {"StartTime", "00400003", 6, "DT_TIME", "OBR.7.TIME"},
        {"PerfPhysician", "00400006", 64, "DT_STR", "---"},
        {"SchedPSDescription", "00400007", 64, "DT_STR", "OBR.4.2"},
        {"SchedPSID", "00400009", 16, "DT_STR", "OBR.20"},
        {"SchedStationName", "00400010", 16, "DT_STR", "---"},
        {"SchedPSLocation", "00400011", 16, "DT_STR", "---"},
        {"SchedPSComments", "00400400", 64, "DT_STR", "---"},
        {"--------EndSchedProcStep", "fffee0dd", 0, "DT_ENDSEQUENCE", "---"},
        {"ReqProcID", "00401001", 16, "DT_STR", "OBR.19"},
        {"ReqProcPriority", "00401003", 16, "DT_STR", "ORC.7.6"},
    };
    QList<StructureRow> rows;
    // StructureRow takes the tag before the description, the reverse of Field. Both are strings,
    // so swapping them would still compile. Dates and times get SQL_C_CHAR like the rest.
    for (const Field& f : fields)
        rows.append({QString::fromLatin1(f.tag), QString::fromLatin1(f.description), f.length,
                     QStringLiteral("SQL_C_CHAR"), QString::fromLatin1(f.dicomType),
                     QString::fromLatin1(f.hl7)});
    return rows;
}

} // namespace orv
