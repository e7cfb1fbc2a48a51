"""The names the Windows SDK's headers define as macros of their A and W forms (`CreateDirectory`
→ `CreateDirectoryA` or `CreateDirectoryW`), and the guard that keeps such a name in generated
code: on Windows, Asio includes <winsock2.h> and <windows.h>, and a name of ours on the list would
be renamed wherever those came first.

A generated file that names one of them pushes and undefines the macro after its own includes and
pops it at its end (`guard_windows_macros`), so the name is the code's own within the file and the
SDK's macro is back after it, whether <windows.h> came before the file or comes after it; code
that calls the Windows function names its W form.
The list is read from mingw-w64's headers (what <winsock2.h>, <windows.h>, <ws2tcpip.h> and
<mswsock.h> define, with and without UNICODE): `windows_macros.py --write` writes it anew, and a
test compares it with the headers of the compiler installed.
"""

import re
import subprocess
import sys

# Asio's includes on Windows, and through them all the SDK's headers that <windows.h> brings.
SDK_HEADERS = ("winsock2.h", "windows.h", "ws2tcpip.h", "mswsock.h")
COMPILER = "x86_64-w64-mingw32-g++-posix"
GUARD_NOTE = "// <windows.h> defines these names as macros of its A and W functions."
RESTORE_NOTE = "// Their macros as they were before this file."
NAMES_START = 'NAMES = frozenset("""\n'
NAMES_END = '""".split())\n'

NAMES = frozenset("""
AbortSystemShutdown AccessCheckAndAuditAlarm AccessCheckByTypeAndAuditAlarm
AccessCheckByTypeResultListAndAuditAlarm AccessCheckByTypeResultListAndAuditAlarmByHandle AddAtom
AddConsoleAlias AddFontResource AddFontResourceEx AddForm AddJob AddMonitor AddPort
AddPrintProcessor AddPrintProvidor AddPrinter AddPrinterConnection AddPrinterConnection2
AddPrinterDriver AddPrinterDriverEx AdvancedDocumentProperties AppendMenu BackupEventLog
BeginUpdateResource BroadcastSystemMessage BroadcastSystemMessageEx BuildCommDCB
BuildCommDCBAndTimeouts CALINFO_ENUMPROC CALINFO_ENUMPROCEX CODEPAGE_ENUMPROC COLOROKSTRING
CREDENTIAL_OID_PASSWORD_CREDENTIALS CallMsgFilter CallNamedPipe CallWindowProc
CertAddEncodedCertificateToSystemStore CertGetNameString CertNameToStr CertOpenSystemStore
CertRDNValueToStr CertStrToName ChangeDisplaySettings ChangeDisplaySettingsEx ChangeMenu
ChangeServiceConfig ChangeServiceConfig2 CharLower CharLowerBuff CharNext CharPrev CharToOem
CharToOemBuff CharUpper CharUpperBuff CheckNameLegalDOS8Dot3 ChooseColor ChooseFont ClearEventLog
CommConfigDialog CommDlg_OpenSave_GetFilePath CommDlg_OpenSave_GetFolderPath
CommDlg_OpenSave_GetSpec CompareString ConfigurePort ControlServiceEx CopyAcceleratorTable
CopyEnhMetaFile CopyFile CopyFileEx CopyFileTransacted CopyMetaFile CreateAcceleratorTable
CreateActCtx CreateBoundaryDescriptor CreateColorSpace CreateDC CreateDesktop CreateDesktopEx
CreateDialog CreateDialogIndirect CreateDialogIndirectParam CreateDialogParam CreateDirectory
CreateDirectoryEx CreateDirectoryTransacted CreateEnhMetaFile CreateEvent CreateEventEx CreateFile
CreateFileMapping CreateFileMappingNuma CreateFileTransacted CreateFont CreateFontIndirect
CreateFontIndirectEx CreateHardLink CreateHardLinkTransacted CreateIC CreateJobObject
CreateMDIWindow CreateMailslot CreateMetaFile CreateMutex CreateMutexEx CreateNamedPipe
CreatePrivateNamespace CreateProcess CreateProcessAsUser CreatePropertySheetPage
CreateScalableFontResource CreateSemaphore CreateSemaphoreEx CreateService CreateSymbolicLink
CreateSymbolicLinkTransacted CreateWaitableTimer CreateWaitableTimerEx CreateWindow CreateWindowEx
CreateWindowStation CryptAcquireContext CryptBinaryToString CryptEnumProviderTypes
CryptEnumProviders CryptGetDefaultProvider CryptRetrieveObjectByUrl CryptSetProvider
CryptSetProviderEx CryptSignHash CryptStringToBinary CryptVerifySignature DATEFMT_ENUMPROC
DATEFMT_ENUMPROCEX DceErrorInqText DdeCreateStringHandle DdeInitialize DdeQueryString DecryptFile
DefDlgProc DefFrameProc DefMDIChildProc DefWindowProc DefineDosDevice DeleteFile
DeleteFileTransacted DeleteForm DeleteMonitor DeletePort DeletePrintProcessor DeletePrintProvidor
DeletePrinterConnection DeletePrinterData DeletePrinterDataEx DeletePrinterDriver
DeletePrinterDriverEx DeletePrinterDriverPackage DeletePrinterKey DeleteVolumeMountPoint
DeviceCapabilities DialogBox DialogBoxIndirect DialogBoxIndirectParam DialogBoxParam
DispatchMessage DlgDirList DlgDirListComboBox DlgDirSelectComboBoxEx DlgDirSelectEx
DnsHostnameToComputerName DoEnvironmentSubst DocumentEvent DocumentProperties DragQueryFile
DrawState DrawText DrawTextEx ENUMRESLANGPROC ENUMRESNAMEPROC ENUMRESTYPEPROC EncryptFile
EndUpdateResource EnumCalendarInfo EnumCalendarInfoEx EnumDateFormats EnumDateFormatsEx
EnumDependentServices EnumDesktops EnumDisplayDevices EnumDisplaySettings EnumDisplaySettingsEx
EnumFontFamilies EnumFontFamiliesEx EnumFonts EnumForms EnumICMProfiles EnumJobs
EnumLanguageGroupLocales EnumMonitors EnumPorts EnumPrintProcessorDatatypes EnumPrintProcessors
EnumPrinterData EnumPrinterDataEx EnumPrinterDrivers EnumPrinterKey EnumPrinters EnumProps
EnumPropsEx EnumResourceLanguages EnumResourceLanguagesEx EnumResourceNames EnumResourceNamesEx
EnumResourceTypes EnumResourceTypesEx EnumServicesStatus EnumServicesStatusEx EnumSystemCodePages
EnumSystemLanguageGroups EnumSystemLocales EnumTimeFormats EnumUILanguages EnumWindowStations
ExpandEnvironmentStrings ExpungeConsoleCommandHistory ExtTextOut ExtractAssociatedIcon
ExtractAssociatedIconEx ExtractIcon ExtractIconEx FILEOKSTRING FINDMSGSTRING FatalAppExit
FileEncryptionStatus FillConsoleOutputCharacter FindActCtxSectionString FindAtom FindExecutable
FindFirstChangeNotification FindFirstFile FindFirstFileEx FindFirstFileTransacted FindFirstVolume
FindFirstVolumeMountPoint FindNextFile FindNextVolume FindNextVolumeMountPoint FindResource
FindResourceEx FindText FindWindow FindWindowEx FoldString FormatMessage FreeAddrInfo
FreeAddrInfoEx FreeEnvironmentStrings GetAddrInfo GetAddrInfoEx GetAltTabInfo GetAtomName
GetBinaryType GetCPInfoEx GetCalendarInfo GetCharABCWidths GetCharABCWidthsFloat GetCharWidth
GetCharWidth32 GetCharWidthFloat GetCharacterPlacement GetClassInfo GetClassInfoEx GetClassLong
GetClassLongPtr GetClassName GetClipboardFormatName GetCommandLine GetCompressedFileSize
GetCompressedFileSizeTransacted GetComputerName GetComputerNameEx GetConsoleAlias
GetConsoleAliasExes GetConsoleAliasExesLength GetConsoleAliases GetConsoleAliasesLength
GetConsoleCommandHistory GetConsoleCommandHistoryLength GetConsoleOriginalTitle GetConsoleTitle
GetCorePrinterDrivers GetCurrencyFormat GetCurrentDirectory GetCurrentHwProfile GetDateFormat
GetDefaultCommConfig GetDefaultPrinter GetDiskFreeSpace GetDiskFreeSpaceEx GetDlgItemText
GetDllDirectory GetDriveType GetEnhMetaFile GetEnhMetaFileDescription GetEnvironmentStrings
GetEnvironmentVariable GetExpandedName GetFileAttributes GetFileAttributesEx
GetFileAttributesTransacted GetFileSecurity GetFileTitle GetFileVersionInfo GetFileVersionInfoEx
GetFileVersionInfoSize GetFileVersionInfoSizeEx GetFinalPathNameByHandle
GetFirmwareEnvironmentVariable GetFirmwareEnvironmentVariableEx GetForm GetFullPathName
GetFullPathNameTransacted GetGeoInfo GetGlyphIndices GetGlyphOutline GetICMProfile GetIconInfoEx
GetJob GetKerningPairs GetKeyNameText GetKeyboardLayoutName GetLocaleInfo GetLogColorSpace
GetLogicalDriveStrings GetLongPathName GetLongPathNameTransacted GetMenuItemInfo GetMenuString
GetMessage GetMetaFile GetModuleFileName GetModuleHandle GetModuleHandleEx GetMonitorInfo
GetNameInfo GetNamedPipeClientComputerName GetNamedPipeHandleState GetNumberFormat GetObject
GetOpenCardName GetOpenFileName GetOutlineTextMetrics GetPrintProcessorDirectory GetPrinter
GetPrinterData GetPrinterDataEx GetPrinterDriver GetPrinterDriver2 GetPrinterDriverDirectory
GetPrinterDriverPackagePath GetPrivateProfileInt GetPrivateProfileSection
GetPrivateProfileSectionNames GetPrivateProfileString GetPrivateProfileStruct GetProfileInt
GetProfileSection GetProfileString GetProp GetRawInputDeviceInfo GetSaveFileName
GetServiceDisplayName GetServiceKeyName GetShortPathName GetSpoolFileHandle GetStartupInfo
GetStringTypeEx GetSystemDirectory GetSystemWindowsDirectory GetSystemWow64Directory
GetSystemWow64Directory2 GetTabbedTextExtent GetTempFileName GetTempPath GetTextExtentExPoint
GetTextExtentPoint GetTextExtentPoint32 GetTextFace GetTextMetrics GetTimeFormat GetUserName
GetUserObjectInformation GetVersionEx GetVolumeInformation GetVolumeNameForVolumeMountPoint
GetVolumePathName GetVolumePathNamesForVolumeName GetWindowLong GetWindowLongPtr
GetWindowModuleFileName GetWindowText GetWindowTextLength GetWindowsDirectory GlobalAddAtom
GlobalAddAtomEx GlobalFindAtom GlobalGetAtomName GrayString HELPMSGSTRING ICMENUMPROC
I_RpcBindingInqDynamicEndpoint I_RpcNsBindingSetEntryName I_RpcServerUnregisterEndpoint
I_RpcServerUseProtseq2 I_RpcServerUseProtseqEp2 ImmConfigureIME ImmEnumRegisterWord ImmEscape
ImmGetCandidateList ImmGetCandidateListCount ImmGetCompositionFont ImmGetCompositionString
ImmGetConversionList ImmGetDescription ImmGetGuideLine ImmGetIMEFileName ImmGetImeMenuItems
ImmGetRegisterWordStyle ImmInstallIME ImmIsUIMessage ImmRegisterWord ImmSetCompositionFont
ImmSetCompositionString ImmUnregisterWord InetNtop InetPton InitiateShutdown InitiateSystemShutdown
InitiateSystemShutdownEx InsertMenu InsertMenuItem IsBadStringPtr IsCharAlpha IsCharAlphaNumeric
IsCharLower IsCharUpper IsDialogMessage IsLFNDrive IsLoggingEnabled IsValidDevmode
LANGGROUPLOCALE_ENUMPROC LANGUAGEGROUP_ENUMPROC LBSELCHSTRING LCMapString LOCALE_ENUMPROC
LPCPROPSHEETHEADER LPCPROPSHEETPAGE LPFNPSPCALLBACK LPOCNCONNPROC LPPROPSHEETHEADER LPPROPSHEETPAGE
LPSERVICE_MAIN_FUNCTION LZOpenFile LoadAccelerators LoadBitmap LoadCursor LoadCursorFromFile
LoadIcon LoadImage LoadKeyboardLayout LoadLibrary LoadLibraryEx LoadMenu LoadMenuIndirect
LoadString LogonUser LogonUserEx LookupAccountName LookupAccountNameLocal LookupAccountSid
LookupAccountSidLocal LookupPrivilegeDisplayName LookupPrivilegeName LookupPrivilegeValue
MAKEINTRESOURCE MS_DEF_DH_SCHANNEL_PROV MS_DEF_DSS_DH_PROV MS_DEF_DSS_PROV MS_DEF_PROV
MS_DEF_RSA_SCHANNEL_PROV MS_DEF_RSA_SIG_PROV MS_ENHANCED_PROV MS_ENH_DSS_DH_PROV
MS_ENH_RSA_AES_PROV MS_ENH_RSA_AES_PROV_XP MS_SCARD_PROV MS_STRONG_PROV MapVirtualKey
MapVirtualKeyEx MessageBox MessageBoxEx MessageBoxIndirect ModifyMenu MoveFile MoveFileEx
MoveFileTransacted MoveFileWithProgress MultinetGetConnectionPerformance
NeedCurrentDirectoryForExePath NotifyServiceStatusChange OLDFONTENUMPROC
OPENFILENAME_SIZE_VERSION_400 ObjectCloseAuditAlarm ObjectDeleteAuditAlarm ObjectOpenAuditAlarm
ObjectPrivilegeAuditAlarm OemToChar OemToCharBuff OpenBackupEventLog OpenDesktop
OpenEncryptedFileRaw OpenEvent OpenEventLog OpenFileMapping OpenJobObject OpenMutex OpenPrinter
OpenPrinter2 OpenPrivateNamespace OpenSCManager OpenSemaphore OpenService OpenWaitableTimer
OpenWindowStation OutputDebugString PADDRINFOEX PFNGETPROFILEPATH PFNPROCESSPOLICIES
PFNRECONCILEPROFILE PGET_MODULE_HANDLE_EX PROPSHEETHEADER PROPSHEETPAGE
PRPC_HTTP_TRANSPORT_CREDENTIALS PRPC_SECURITY_QOS_V2 PRPC_SECURITY_QOS_V3 PSEC_WINNT_AUTH_IDENTITY
PSM_SETFINISHTEXT PSM_SETHEADERSUBTITLE PSM_SETHEADERTITLE PSM_SETTITLE PageSetupDlg
PeekConsoleInput PeekMessage PlaySound PolyTextOut PostAppMessage PostMessage PostThreadMessage
PrintDlg PrintDlgEx PrinterMessageBox PrivateExtractIcons PrivilegedServiceAuditAlarm PropertySheet
QueryDosDevice QueryFullProcessImageName QueryServiceConfig QueryServiceConfig2
QueryServiceLockStatus REGISTERWORDENUMPROC RPC_CALL_ATTRIBUTES_V1 RPC_HTTP_TRANSPORT_CREDENTIALS
RPC_PROTSEQ_VECTOR RPC_SECURITY_QOS_V2 RPC_SECURITY_QOS_V3 ReadConsole ReadConsoleInput
ReadConsoleOutput ReadConsoleOutputCharacter ReadEventLog RealGetWindowClass RegConnectRegistry
RegConnectRegistryEx RegCopyTree RegCreateKey RegCreateKeyEx RegCreateKeyTransacted RegDeleteKey
RegDeleteKeyEx RegDeleteKeyTransacted RegDeleteKeyValue RegDeleteTree RegDeleteValue RegEnumKey
RegEnumKeyEx RegEnumValue RegGetValue RegLoadAppKey RegLoadKey RegLoadMUIString RegOpenKey
RegOpenKeyEx RegOpenKeyTransacted RegQueryInfoKey RegQueryMultipleValues RegQueryValue
RegQueryValueEx RegReplaceKey RegRestoreKey RegSaveKey RegSaveKeyEx RegSetKeyValue RegSetValue
RegSetValueEx RegUnLoadKey RegisterClass RegisterClassEx RegisterClipboardFormat
RegisterDeviceNotification RegisterEventSource RegisterServiceCtrlHandler
RegisterServiceCtrlHandlerEx RegisterWindowMessage RemoveDirectory RemoveDirectoryTransacted
RemoveFontResource RemoveFontResourceEx RemoveProp ReplaceFile ReplaceText ReportEvent ResetDC
ResetPrinter RpcBindingCreate RpcBindingFromStringBinding RpcBindingInqAuthClient
RpcBindingInqAuthClientEx RpcBindingInqAuthInfo RpcBindingInqAuthInfoEx RpcBindingSetAuthInfo
RpcBindingSetAuthInfoEx RpcBindingToStringBinding RpcEpRegister RpcEpRegisterNoReplace
RpcMgmtEpEltInqNext RpcMgmtInqServerPrincName RpcNetworkInqProtseqs RpcNetworkIsProtseqValid
RpcNsBindingExport RpcNsBindingExportPnP RpcNsBindingImportBegin RpcNsBindingInqEntryName
RpcNsBindingLookupBegin RpcNsBindingUnexport RpcNsBindingUnexportPnP RpcNsEntryExpandName
RpcNsEntryObjectInqBegin RpcNsGroupDelete RpcNsGroupMbrAdd RpcNsGroupMbrInqBegin
RpcNsGroupMbrInqNext RpcNsGroupMbrRemove RpcNsMgmtBindingUnexport RpcNsMgmtEntryCreate
RpcNsMgmtEntryDelete RpcNsMgmtEntryInqIfIds RpcNsProfileDelete RpcNsProfileEltAdd
RpcNsProfileEltInqBegin RpcNsProfileEltInqNext RpcNsProfileEltRemove RpcProtseqVectorFree
RpcServerInqCallAttributes RpcServerInqDefaultPrincName RpcServerRegisterAuthInfo
RpcServerUseProtseq RpcServerUseProtseqEp RpcServerUseProtseqEpEx RpcServerUseProtseqEx
RpcServerUseProtseqIf RpcServerUseProtseqIfEx RpcStringBindingCompose RpcStringBindingParse
RpcStringFree RtlIpv4AddressToString RtlIpv4AddressToStringEx RtlIpv4StringToAddress
RtlIpv4StringToAddressEx RtlIpv6AddressToString RtlIpv6AddressToStringEx RtlIpv6StringToAddressEx
SCARD_ATTR_DEVICE_FRIENDLY_NAME SCARD_ATTR_DEVICE_SYSTEM_NAME SC_GROUP_IDENTIFIER
SCardAddReaderToGroup SCardConnect SCardForgetCardType SCardForgetReader SCardForgetReaderGroup
SCardGetCardTypeProviderName SCardGetProviderId SCardGetStatusChange SCardIntroduceCardType
SCardIntroduceReader SCardIntroduceReaderGroup SCardListCards SCardListInterfaces
SCardListReaderGroups SCardListReaders SCardLocateCards SCardLocateCardsByATR SCardReadCache
SCardRemoveReaderFromGroup SCardSetCardTypeProviderName SCardStatus SCardUIDlgSelectCard
SCardWriteCache SEC_WINNT_AUTH_IDENTITY SERVICES_ACTIVE_DATABASE SERVICES_FAILED_DATABASE
SERVICE_TYPE_VALUE_OBJECTID SERVICE_TYPE_VALUE_SAPID SERVICE_TYPE_VALUE_TCPPORT
SERVICE_TYPE_VALUE_UDPPORT SETRGBSTRING SHAREVISTRING SHEmptyRecycleBin
SHEnumerateUnreadMailAccounts SHFileOperation SHGetDiskFreeSpaceEx SHGetFileInfo SHGetNewLinkInfo
SHGetUnreadMailCount SHInvokePrinterCommand SHQueryRecycleBin SHSetUnreadMailCount SO_PROTOCOL_INFO
ScrollConsoleScreenBuffer SearchPath SendDlgItemMessage SendMessage SendMessageCallback
SendMessageTimeout SendNotifyMessage SetAddrInfoEx SetCalendarInfo SetClassLong SetClassLongPtr
SetComputerName SetComputerNameEx SetConsoleNumberOfCommands SetConsoleTitle SetCurrentDirectory
SetDefaultCommConfig SetDefaultPrinter SetDlgItemText SetDllDirectory SetEnvironmentStrings
SetEnvironmentVariable SetFileAttributes SetFileAttributesTransacted SetFileSecurity
SetFileShortName SetFirmwareEnvironmentVariable SetFirmwareEnvironmentVariableEx SetForm
SetICMProfile SetJob SetLocaleInfo SetMenuItemInfo SetPort SetPrinter SetPrinterData
SetPrinterDataEx SetProp SetUserObjectInformation SetVolumeLabel SetVolumeMountPoint SetWindowLong
SetWindowLongPtr SetWindowText SetWindowsHook SetWindowsHookEx ShellAbout ShellExecute
ShellExecuteEx ShellMessageBox Shell_NotifyIcon StartDoc StartDocPrinter StartService
StartServiceCtrlDispatcher SystemParametersInfo TIMEFMT_ENUMPROC TabbedTextOut TextOut
TranslateAccelerator UILANGUAGE_ENUMPROC URLDownloadToCacheFile URLDownloadToFile
URLOpenBlockingStream URLOpenPullStream URLOpenStream UnregisterClass UpdateICMRegKey
UpdateResource UploadPrinterDriverPackage UuidFromString UuidToString VerFindFile VerInstallFile
VerLanguageName VerQueryValue VerifyVersionInfo VkKeyScan VkKeyScanEx WNetAddConnection
WNetAddConnection2 WNetAddConnection3 WNetCancelConnection WNetCancelConnection2
WNetConnectionDialog1 WNetDisconnectDialog1 WNetEnumResource WNetGetConnection WNetGetLastError
WNetGetNetworkInformation WNetGetProviderName WNetGetResourceInformation WNetGetResourceParent
WNetGetUniversalName WNetGetUser WNetOpenEnum WNetRestoreConnection WNetUseConnection
WSAAddressToString WSAConnectByName WSADuplicateSocket WSAEnumNameSpaceProviders
WSAEnumNameSpaceProvidersEx WSAEnumProtocols WSAGetServiceClassInfo WSAGetServiceClassNameByClassId
WSAInstallServiceClass WSALookupServiceBegin WSALookupServiceNext WSASetService WSASocket
WSAStringToAddress WaitNamedPipe WinHelp WriteConsole WriteConsoleInput WriteConsoleOutput
WriteConsoleOutputCharacter WritePrivateProfileSection WritePrivateProfileString
WritePrivateProfileStruct WriteProfileSection WriteProfileString XcvData
_RPC_HTTP_TRANSPORT_CREDENTIALS _RPC_SECURITY_QOS_V2 _RPC_SECURITY_QOS_V3 _SEC_WINNT_AUTH_IDENTITY
addrinfoEx auxGetDevCaps gai_strerror joyGetDevCaps lstrcat lstrcmp lstrcmpi lstrcpy lstrcpyn
lstrlen mciGetDeviceID mciGetDeviceIDFromElementID mciGetErrorString mciSendCommand mciSendString
midiInGetDevCaps midiInGetErrorText midiOutGetDevCaps midiOutGetErrorText mixerGetControlDetails
mixerGetDevCaps mixerGetLineControls mixerGetLineInfo mmioInstallIOProc mmioOpen mmioRename
mmioStringToFOURCC sndPlaySound ua_CharUpper ua_lstrcmp ua_lstrcmpi ua_lstrlen waveInGetDevCaps
waveInGetErrorText waveOutGetDevCaps waveOutGetErrorText wglUseFontBitmaps wglUseFontOutlines
wsprintf wvsprintf
""".split())

# A C++ text's tokens that matter here: its comments and literals (passed over, a raw string's
# whole) and its identifiers.
TOKEN = re.compile(r'R"([^(\s\\]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                   r"//[^\n]*|/\*.*?\*/|([A-Za-z_]\w*)", re.S)
INCLUDE = re.compile(r"^\s*#\s*include\b")
PRAGMA_ONCE = re.compile(r"^\s*#\s*pragma\s+once\b")


def windows_macros_named(text):
    """The names on the list the code of `text` names (outside comments and literals), sorted."""
    return sorted({m.group(2) for m in TOKEN.finditer(text) if m.group(2) in NAMES})


def guard_windows_macros(text):
    """`text` with a guard for each name on the list its code names: the SDK's macro of that name
    pushed and undefined after its last include (or its `#pragma once`), ahead of every
    declaration, and popped at its end, so the name is the file's own within it and the macro is
    back after it, whichever side of the file <windows.h> is included on; `text` itself when it
    names none."""
    named = windows_macros_named(text)
    if not named:
        return text
    lines = text.split("\n")
    after = next((i + 1 for i in range(len(lines) - 1, -1, -1) if INCLUDE.match(lines[i])),
                 next((i + 1 for i, line in enumerate(lines) if PRAGMA_ONCE.match(line)), 0))
    guards = [""] if after else []
    guards.append(GUARD_NOTE)
    for name in named:
        guards += ['#pragma push_macro("%s")' % name, "#undef " + name]
    if not after:
        guards.append("")
    ends = ["", RESTORE_NOTE] + ['#pragma pop_macro("%s")' % name for name in reversed(named)]
    body = lines[after:]
    closing = [""] if body and body[-1] == "" else []
    if closing:
        body = body[:-1]
    return "\n".join(lines[:after] + guards + body + ends + closing)


def guard_generated(files):
    """{file name: text} with the guards in each C++ file."""
    return {name: guard_windows_macros(text) if name.endswith((".h", ".cpp")) else text
            for name, text in files.items()}


def macros_of(compiler, unicode):
    """The names the SDK's headers define as the A or W form of themselves, as `compiler`'s
    headers have them."""
    source = "".join("#include <%s>\n" % header for header in SDK_HEADERS)
    run = subprocess.run([compiler, "-std=c++20", "-D_WIN32_WINNT=0x0A00", "-dM", "-E",
                          *(["-DUNICODE", "-D_UNICODE"] if unicode else []), "-x", "c++", "-"],
                         input=source, capture_output=True, text=True, timeout=120, check=True)
    suffix = "W" if unicode else "A"
    found = set()
    for name, body in re.findall(r"^#define (\w+) (.*)$", run.stdout, re.M):
        body = body.strip()
        if body in (name + suffix, "__MINGW_NAME_AW(%s)" % name, "__MINGW_NAME_UAW(%s)" % name):
            found.add(name)
    return found


def names_in_headers(compiler=COMPILER):
    return macros_of(compiler, False) | macros_of(compiler, True)


def names_text(names, width=99):
    """The list as this module holds it: sorted, as many on a line as fit the width."""
    lines, line = [], ""
    for name in sorted(names):
        if line and len(line) + 1 + len(name) > width:
            lines.append(line)
            line = name
        else:
            line = name if not line else line + " " + name
    return "\n".join(lines + [line]) + "\n"


def write_list(path, names):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index(NAMES_START) + len(NAMES_START)
    end = text.index(NAMES_END, start)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text[:start] + names_text(names) + text[end:])


if __name__ == "__main__":
    if sys.argv[1:] != ["--write"]:
        sys.exit("usage: windows_macros.py --write  (the list anew, from %s's headers)" % COMPILER)
    write_list(__file__, names_in_headers())
