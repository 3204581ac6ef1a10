-- A worklist database as Orvane left it at 528415d (orders found again by their own identity): HL7ORDERS beside the worklist.
-- PRAGMA user_version was not kept: 0.
CREATE TABLE Structure (DicomTag TEXT(8), Description TEXT(32), length INTEGER, FieldType TEXT(16), DicomType TEXT(16), HL7 TEXT(16));
INSERT INTO Structure VALUES ('0020000d', 'StudyInstanceUID', 64, 'SQL_C_CHAR', 'DT_UI', '---');
INSERT INTO Structure VALUES ('00080050', 'AccessionNumber', 16, 'SQL_C_CHAR', 'DT_STR', 'OBR.18');
INSERT INTO Structure VALUES ('00080090', 'ReferringPhysician', 64, 'SQL_C_CHAR', 'DT_STR', 'PV1.8');
INSERT INTO Structure VALUES ('00100010', 'PatientName', 64, 'SQL_C_CHAR', 'DT_STR', 'PID.5');
INSERT INTO Structure VALUES ('00100020', 'PatientID', 64, 'SQL_C_CHAR', 'DT_STR', 'PID.3.1');
INSERT INTO Structure VALUES ('00100030', 'PatientBirthDate', 8, 'SQL_C_CHAR', 'DT_DATE', 'PID.7.DATE');
INSERT INTO Structure VALUES ('00100040', 'PatientSex', 16, 'SQL_C_CHAR', 'DT_STR', 'PID.8');
INSERT INTO Structure VALUES ('00101000', 'OtherPatientIDs', 64, 'SQL_C_CHAR', 'DT_STR', 'PID.4.1');
INSERT INTO Structure VALUES ('00321032', 'ReqPhysician', 64, 'SQL_C_CHAR', 'DT_STR', 'OBR.16');
INSERT INTO Structure VALUES ('00321060', 'ReqProcDescription', 64, 'SQL_C_CHAR', 'DT_STR', 'OBR.4.2');
INSERT INTO Structure VALUES ('00400100', '--------SchedProcStepSeq', 0, 'SQL_C_CHAR', 'DT_STARTSEQUENCE', '---');
INSERT INTO Structure VALUES ('00080060', 'Modality', 16, 'SQL_C_CHAR', 'DT_STR', 'OBR.24');
INSERT INTO Structure VALUES ('00400001', 'ScheduledAET', 16, 'SQL_C_CHAR', 'DT_STR', '---');
INSERT INTO Structure VALUES ('00400002', 'StartDate', 8, 'SQL_C_CHAR', 'DT_DATE', 'OBR.7.DATE');
INSERT INTO Structure VALUES ('00400003', 'StartTime', 6, 'SQL_C_CHAR', 'DT_TIME', 'OBR.7.TIME');
INSERT INTO Structure VALUES ('00400006', 'PerfPhysician', 64, 'SQL_C_CHAR', 'DT_STR', '---');
INSERT INTO Structure VALUES ('00400007', 'SchedPSDescription', 64, 'SQL_C_CHAR', 'DT_STR', 'OBR.4.2');
INSERT INTO Structure VALUES ('00400009', 'SchedPSID', 16, 'SQL_C_CHAR', 'DT_STR', 'OBR.20');
INSERT INTO Structure VALUES ('00400010', 'SchedStationName', 16, 'SQL_C_CHAR', 'DT_STR', '---');
INSERT INTO Structure VALUES ('00400011', 'SchedPSLocation', 16, 'SQL_C_CHAR', 'DT_STR', '---');
INSERT INTO Structure VALUES ('00400400', 'SchedPSComments', 64, 'SQL_C_CHAR', 'DT_STR', '---');
INSERT INTO Structure VALUES ('fffee0dd', '--------EndSchedProcStep', 0, 'SQL_C_CHAR', 'DT_ENDSEQUENCE', '---');
INSERT INTO Structure VALUES ('00401001', 'ReqProcID', 16, 'SQL_C_CHAR', 'DT_STR', 'OBR.19');
INSERT INTO Structure VALUES ('00401003', 'ReqProcPriority', 16, 'SQL_C_CHAR', 'DT_STR', 'ORC.7.6');
CREATE TABLE "DICOMWorkList" ("WLID" TEXT, "StudyInsta" TEXT, "AccessionN" TEXT, "ReferringP" TEXT, "PatientNam" TEXT, "PatientID" TEXT, "PatientBir" TEXT, "PatientSex" TEXT, "OtherPatie" TEXT, "ReqPhysici" TEXT, "ReqProcDes" TEXT, "Modality" TEXT, "ScheduledA" TEXT, "StartDate" TEXT, "StartTime" TEXT, "PerfPhysic" TEXT, "SchedPSDes" TEXT, "SchedPSID" TEXT, "SchedStati" TEXT, "SchedPSLoc" TEXT, "SchedPSCom" TEXT, "ReqProcID" TEXT, "ReqProcPri" TEXT, "FetchCount" INTEGER DEFAULT 0, "FirstFetch" INTEGER DEFAULT 0, "LastFetch" INTEGER DEFAULT 0, "LastFetchAE" TEXT DEFAULT '');
CREATE INDEX "DICOMWorkList_StudyUID" ON "DICOMWorkList" ("StudyInsta");
CREATE INDEX "DICOMWorkList_Start" ON "DICOMWorkList" ("StartDate", "StartTime");
CREATE INDEX "DICOMWorkList_PatientID" ON "DICOMWorkList" ("PatientID");
CREATE INDEX "DICOMWorkList_Accession" ON "DICOMWorkList" ("AccessionN");
CREATE INDEX "DICOMWorkList_ScheduledAE" ON "DICOMWorkList" ("ScheduledA");
CREATE TABLE "SUBMISSIONS" ("QueryTime" TEXT, "CallingAE" TEXT, "Keys" TEXT, "Matches" INTEGER);
CREATE TABLE "UIDMODS" ("OldUID" TEXT, "NewUID" TEXT, "ModTime" TEXT);
-- made by the SCP at its start
CREATE INDEX IF NOT EXISTS "orvidx_WLID" ON "DICOMWorkList" ("WLID");
CREATE INDEX IF NOT EXISTS "orvidx_PatientName" ON "DICOMWorkList" ("PatientNam" COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS "orvidx_ModalityDate" ON "DICOMWorkList" ("Modality", "StartDate");
CREATE INDEX IF NOT EXISTS "orvidx_DateStationModality" ON "DICOMWorkList" ("StartDate", "ScheduledA", "Modality");
CREATE INDEX IF NOT EXISTS "orvidx_Values_ScheduledA" ON "DICOMWorkList" (instr("ScheduledA", '\'));
CREATE INDEX IF NOT EXISTS "orvidx_Values_Modality" ON "DICOMWorkList" (instr("Modality", '\'));
CREATE INDEX IF NOT EXISTS "orvidx_Values_PatientID" ON "DICOMWorkList" (instr("PatientID", '\'));
CREATE INDEX IF NOT EXISTS "orvidx_Values_AccessionN" ON "DICOMWorkList" (instr("AccessionN", '\'));
CREATE INDEX IF NOT EXISTS "orvidx_Values_PatientNam" ON "DICOMWorkList" (instr("PatientNam", '\'));
-- the entries: one of yesterday fetched by a modality, one without a start date (typed by hand)
INSERT INTO DICOMWorkList (WLID, StudyInsta, AccessionN, PatientNam, PatientID, Modality, StartDate, StartTime, FetchCount, FirstFetch, LastFetch, LastFetchAE) VALUES ('20261214090000000', '1.2.256.2026.12.14.0.9.0.0', 'ACC1', 'DOE^JANE', 'PAT1', 'CT', '20261214', '0930', 2, 20261214091000, 20261214092000, 'CT1');
INSERT INTO DICOMWorkList (WLID, StudyInsta, PatientNam, PatientID) VALUES ('20261215100000000', '1.2.256.2026.12.15.0.10.0.0', 'ROE^RICHARD', 'PAT2');
INSERT INTO SUBMISSIONS VALUES ('20261214091000', 'CT1', '0010,0010=*', 2);
-- made by the order loop at its first order
CREATE TABLE IF NOT EXISTS AppliedOrderFile (FileId TEXT PRIMARY KEY, Applied TEXT);
INSERT INTO AppliedOrderFile VALUES ('20261214085959000_1.txt', '20261214090000');
-- made by the SCP at its first performed step (and by the rebuild)
CREATE TABLE IF NOT EXISTS "PERFORMEDSTEPS" ("SOPInstanceUID" TEXT NOT NULL, "Item" INTEGER NOT NULL, "Status" TEXT NOT NULL, "State" INTEGER NOT NULL, "StudyUID" TEXT, "AccessionN" TEXT, "ReqProcID" TEXT, "SchedPSID" TEXT, "PPSID" TEXT, "Modality" TEXT, "StationAE" TEXT, "CallingAE" TEXT, "StartDate" TEXT, "StartTime" TEXT, "EndDate" TEXT, "EndTime" TEXT, "Created" TEXT, "Updated" TEXT, PRIMARY KEY ("SOPInstanceUID", "Item"));
CREATE INDEX IF NOT EXISTS "PERFORMEDSTEPS_Study" ON "PERFORMEDSTEPS" ("StudyUID", "State");
CREATE INDEX IF NOT EXISTS "PERFORMEDSTEPS_Accession" ON "PERFORMEDSTEPS" ("AccessionN", "StudyUID", "State");
CREATE INDEX IF NOT EXISTS "PERFORMEDSTEPS_AccessionOnly" ON "PERFORMEDSTEPS" ("AccessionN") WHERE "StudyUID" IS NULL AND "AccessionN" IS NOT NULL;
INSERT INTO PERFORMEDSTEPS (SOPInstanceUID, Item, Status, State, StudyUID, AccessionN, Modality, CallingAE, Created, Updated) VALUES ('1.2.3.4', 0, 'COMPLETED', 2, '1.2.256.2026.12.14.0.9.0.0', 'ACC1', 'CT', 'CT1', '20261214091500', '20261214093000');
-- made by the order loop at its first HL7 order
CREATE TABLE IF NOT EXISTS "HL7ORDERS" ("WLID" TEXT, "Placer" TEXT NOT NULL DEFAULT '', "Filler" TEXT NOT NULL DEFAULT '', "ProcedureKey" TEXT NOT NULL DEFAULT '', "AccessionN" TEXT, "Control" TEXT, "Cancelled" INTEGER NOT NULL DEFAULT 0, "Created" TEXT, "Updated" TEXT);
CREATE INDEX IF NOT EXISTS "HL7ORDERS_Placer" ON "HL7ORDERS" ("Placer");
CREATE INDEX IF NOT EXISTS "HL7ORDERS_Filler" ON "HL7ORDERS" ("Filler");
CREATE INDEX IF NOT EXISTS "HL7ORDERS_Entry" ON "HL7ORDERS" ("WLID");
INSERT INTO HL7ORDERS VALUES ('20261214090000000', 'ORD1', 'FIL1', '', 'ACC1', 'NW', 0, '20261214090000', '20261214090000');
INSERT INTO HL7ORDERS VALUES (NULL, 'ORD9', '', '', '', 'CA', 1, '20261215080000', '20261215080000');
