#pragma once

#include <cwchar>

// The C interface of the UnRAR shared library (libunrar.so.5 on Debian), as the library
// publishes it for its users: the few types, constants and entry points this program calls.
// The library is loaded at run time (dlopen), so only function pointer types are declared
// here. On Unix its "PASCAL"/"CALLBACK" conventions are the plain C ones, LPARAM is a long
// and wchar_t holds UTF-32. The library's structures are byte-packed (a pointer may sit at
// an odd offset), so they are declared under pack(1).
namespace UnrarApi
{
using LParam = long;
using Handle = void*;

// Results of the entry points.
constexpr int kSuccess = 0;
constexpr int kEndArchive = 10;
constexpr int kNoMemory = 11;
constexpr int kBadData = 12;
constexpr int kBadArchive = 13;
constexpr int kUnknownFormat = 14;
constexpr int kEOpen = 15;
constexpr int kECreate = 16;
constexpr int kEClose = 17;
constexpr int kERead = 18;
constexpr int kEWrite = 19;
constexpr int kSmallBuf = 20;
constexpr int kUnknown = 21;
constexpr int kMissingPassword = 22;
constexpr int kEReference = 23;
constexpr int kBadPassword = 24;

// Open modes.
constexpr unsigned kOpenList = 0;
constexpr unsigned kOpenExtract = 1;

// Operations of RARProcessFile(W).
constexpr int kSkip = 0;
constexpr int kTest = 1;
constexpr int kExtract = 2;

// Modes of the volume messages.
constexpr long kVolAsk = 0;
constexpr long kVolNotify = 1;

// Flags of a file header.
constexpr unsigned kHeaderSplitBefore = 0x01;
constexpr unsigned kHeaderSplitAfter = 0x02;
constexpr unsigned kHeaderEncrypted = 0x04;
constexpr unsigned kHeaderSolid = 0x10;
constexpr unsigned kHeaderDirectory = 0x20;

// Flags of an opened archive.
constexpr unsigned kArcVolume = 0x0001;
constexpr unsigned kArcComment = 0x0002;
constexpr unsigned kArcLock = 0x0004;
constexpr unsigned kArcSolid = 0x0008;
constexpr unsigned kArcNewNumbering = 0x0010;
constexpr unsigned kArcSigned = 0x0020;
constexpr unsigned kArcRecovery = 0x0040;
constexpr unsigned kArcEncryptedHeaders = 0x0080;
constexpr unsigned kArcFirstVolume = 0x0100;

// Host systems as reported in a file header (RAR 5 archives report Windows or Unix).
constexpr unsigned kHostMsDos = 0;
constexpr unsigned kHostOs2 = 1;
constexpr unsigned kHostWindows = 2;
constexpr unsigned kHostUnix = 3;

// Redirection (link) kinds of a file header.
constexpr unsigned kRedirNone = 0;
constexpr unsigned kRedirUnixSymlink = 1;
constexpr unsigned kRedirWindowsSymlink = 2;
constexpr unsigned kRedirJunction = 3;
constexpr unsigned kRedirHardLink = 4;
constexpr unsigned kRedirFileCopy = 5;

// Callback messages.
constexpr unsigned kMsgChangeVolume = 0;    // P1: char name buffer (NM bytes), P2: kVolAsk/kVolNotify
constexpr unsigned kMsgProcessData = 1;     // P1: data, P2: its size
constexpr unsigned kMsgNeedPassword = 2;    // P1: char buffer, P2: its size
constexpr unsigned kMsgChangeVolumeW = 3;   // P1: wchar_t name buffer, P2: kVolAsk/kVolNotify
constexpr unsigned kMsgNeedPasswordW = 4;   // P1: wchar_t buffer, P2: its size in characters
constexpr unsigned kVolumeNameChars = 2048; // size of the name buffers of the volume messages

// A callback returns -1 to stop the operation, anything else to go on.
using Callback = int (*)(unsigned msg, LParam userData, LParam p1, LParam p2);
using ChangeVolProc = int (*)(char* arcName, int mode);
using ProcessDataProc = int (*)(unsigned char* addr, int size);

#pragma pack(push, 1)

struct RARHeaderData
{
    char ArcName[260];
    char FileName[260];
    unsigned Flags;
    unsigned PackSize;
    unsigned UnpSize;
    unsigned HostOS;
    unsigned FileCRC;
    unsigned FileTime;
    unsigned UnpVer;
    unsigned Method;
    unsigned FileAttr;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
};

struct RARHeaderDataEx
{
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    unsigned Flags;
    unsigned PackSize;
    unsigned PackSizeHigh;
    unsigned UnpSize;
    unsigned UnpSizeHigh;
    unsigned HostOS;
    unsigned FileCRC;
    unsigned FileTime;
    unsigned UnpVer;
    unsigned Method;
    unsigned FileAttr;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
    unsigned DictSize;
    unsigned HashType;
    char Hash[32];
    unsigned RedirType;
    wchar_t* RedirName; // our buffer; the library fills in a link's target
    unsigned RedirNameSize;
    unsigned DirTarget;
    unsigned MtimeLow; // 100 ns units since 1601-01-01
    unsigned MtimeHigh;
    unsigned CtimeLow;
    unsigned CtimeHigh;
    unsigned AtimeLow;
    unsigned AtimeHigh;
    // Later versions of the library define more fields here; the reserve is larger than
    // any of them needs, so that a newer library never writes past the structure.
    unsigned Reserved[1024];
};

struct RAROpenArchiveData
{
    char* ArcName;
    unsigned OpenMode;
    unsigned OpenResult;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
};

struct RAROpenArchiveDataEx
{
    char* ArcName;
    wchar_t* ArcNameW;
    unsigned OpenMode;
    unsigned OpenResult;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
    unsigned Flags;
    Callback CallbackFn;
    LParam UserData;
    unsigned OpFlags;
    wchar_t* CmtBufW;
    unsigned Reserved[64]; // see RARHeaderDataEx::Reserved
};

#pragma pack(pop)

using RAROpenArchiveFn = Handle (*)(RAROpenArchiveData*);
using RAROpenArchiveExFn = Handle (*)(RAROpenArchiveDataEx*);
using RARCloseArchiveFn = int (*)(Handle);
using RARReadHeaderFn = int (*)(Handle, RARHeaderData*);
using RARReadHeaderExFn = int (*)(Handle, RARHeaderDataEx*);
using RARProcessFileFn = int (*)(Handle, int operation, char* destPath, char* destName);
using RARProcessFileWFn = int (*)(Handle, int operation, wchar_t* destPath, wchar_t* destName);
using RARSetCallbackFn = void (*)(Handle, Callback, LParam userData);
using RARSetChangeVolProcFn = void (*)(Handle, ChangeVolProc);
using RARSetProcessDataProcFn = void (*)(Handle, ProcessDataProc);
using RARSetPasswordFn = void (*)(Handle, char* password);
using RARGetDllVersionFn = int (*)();
} // namespace UnrarApi
