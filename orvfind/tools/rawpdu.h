#pragma once
// DICOM upper layer messages as bytes, for peers that must send what a toolkit would not: a request
// sent byte by byte, a spoiled one, a message cut short. Header-only, for churnscu and the tests.
#include <string>

namespace orv::rawpdu {

inline constexpr char kVerification[] = "1.2.840.10008.1.1";
inline constexpr char kImplicitLittleEndian[] = "1.2.840.10008.1.2";

inline void put16(std::string& s, unsigned v) {
    s += char(v >> 8);
    s += char(v & 0xff);
}
inline void put32(std::string& s, unsigned long v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((v >> shift) & 0xff);
}
inline void putLe16(std::string& s, unsigned v) {
    s += char(v & 0xff);
    s += char(v >> 8);
}
inline void putLe32(std::string& s, unsigned long v) {
    for (int shift = 0; shift < 32; shift += 8)
        s += char((v >> shift) & 0xff);
}
inline std::string item(unsigned char type, const std::string& body) {
    std::string s(1, char(type));
    s += '\0';
    put16(s, unsigned(body.size()));
    return s + body;
}
inline std::string ae(const std::string& title) {
    std::string s = title.substr(0, 16);
    s.resize(16, ' ');
    return s;
}

// An A-ASSOCIATE-RQ offering Verification in Implicit VR Little Endian (PS3.8 9.3.2).
inline std::string associateRq(const std::string& called, const std::string& calling) {
    std::string body;
    put16(body, 1);
    put16(body, 0);
    body += ae(called) + ae(calling) + std::string(32, '\0');
    body += item(0x10, "1.2.840.10008.3.1.1.1");
    body += item(0x20, std::string("\x01\0\0\0", 4) + item(0x30, kVerification) +
                           item(0x40, kImplicitLittleEndian));
    std::string maxLength;
    put32(maxLength, 16384);
    body += item(0x50, item(0x51, maxLength) + item(0x52, "1.2.3.4"));
    std::string pdu("\x01\0", 2);
    put32(pdu, body.size());
    return pdu + body;
}

// A C-ECHO-RQ command on presentation context 1, in one P-DATA-TF PDU (PS3.7 9.3.5, PS3.8 9.3.5).
inline std::string echoCommand() {
    std::string uid = kVerification;
    if (uid.size() % 2) uid += '\0';
    std::string elements;
    auto element = [&elements](unsigned short tag, const std::string& value) {
        putLe16(elements, 0x0000);
        putLe16(elements, tag);
        putLe32(elements, value.size());
        elements += value;
    };
    auto us = [](unsigned v) {
        std::string s;
        putLe16(s, v);
        return s;
    };
    element(0x0002, uid);
    element(0x0100, us(0x0030));
    element(0x0110, us(1));
    element(0x0800, us(0x0101));
    std::string command;
    std::string groupLength;
    putLe32(groupLength, elements.size());
    putLe16(command, 0x0000);
    putLe16(command, 0x0000);
    putLe32(command, 4);
    command += groupLength + elements;
    std::string pdv;
    put32(pdv, command.size() + 2);
    pdv += '\x01';
    pdv += '\x03'; // command, last fragment
    pdv += command;
    std::string pdu("\x04\0", 2);
    put32(pdu, pdv.size());
    return pdu + pdv;
}

} // namespace orv::rawpdu
