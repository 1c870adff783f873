; The Windows installer: the VST3 where every host looks
; (%CommonProgramFiles%\VST3), olvo-compare.exe in Program Files, and, when
; asked (the second component, or /PATH on the command line), that folder on
; the user's PATH. The uninstaller removes all of it again.
;
; makensis -DVERSION=1.2.1 -DVST3=<Olvo.vst3 bundle> -DCOMPARE=<olvo-compare.exe>
;          -DLICENCE=<COPYING> -DOUTFILE=<installer.exe> olvo.nsi
; A 64-bit installer: it installs a 64-bit plug-in, and runs where 32-bit programs cannot (a 64-bit-only Wine).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
!include "x64.nsh"
${UnStrRep}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Olvo"

Name "Olvo ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Calderovento\Olvo"
RequestExecutionLevel admin
LicenseData "${LICENCE}"

Page license
Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Olvo VST3 and olvo-compare" SecMain
    SectionIn RO
    SetRegView 64
    SetOutPath "$COMMONFILES64\VST3\Olvo.vst3\Contents\x86_64-win"
    File "${VST3}\Contents\x86_64-win\Olvo.vst3"
    SetOutPath "$INSTDIR"
    File "${COMPARE}"
    File /oname=COPYING.txt "${LICENCE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Olvo ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Calderovento"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "olvo-compare on the user's PATH" SecPath
    SetRegView 64
    ReadRegStr $0 HKCU "Environment" "Path"
    ${If} $0 == ""
        WriteRegExpandStr HKCU "Environment" "Path" "$INSTDIR"
    ${Else}
        WriteRegExpandStr HKCU "Environment" "Path" "$0;$INSTDIR"
    ${EndIf}
    ; What the uninstaller takes out again, exactly as added.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "AddedToPath" "$INSTDIR"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
SectionEnd

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "Olvo is a 64-bit plug-in: it needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    ; Silent installs choose the PATH component with /PATH.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/PATH" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecPath}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetRegView 64
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $1 != ""
        ReadRegStr $0 HKCU "Environment" "Path"
        ${If} $0 == $1
            DeleteRegValue HKCU "Environment" "Path"
        ${Else}
            ${UnStrRep} $0 $0 ";$1" ""
            WriteRegExpandStr HKCU "Environment" "Path" "$0"
        ${EndIf}
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
    ${EndIf}

    Delete "$COMMONFILES64\VST3\Olvo.vst3\Contents\x86_64-win\Olvo.vst3"
    RMDir "$COMMONFILES64\VST3\Olvo.vst3\Contents\x86_64-win"
    RMDir "$COMMONFILES64\VST3\Olvo.vst3\Contents"
    RMDir "$COMMONFILES64\VST3\Olvo.vst3"
    RMDir "$COMMONFILES64\VST3" ; only when no other plug-in is left in it
    Delete "$INSTDIR\olvo-compare.exe"
    Delete "$INSTDIR\COPYING.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; The company folder only where the installer made it (the default place).
    ${If} "$INSTDIR" == "$PROGRAMFILES64\Calderovento\Olvo"
        RMDir "$PROGRAMFILES64\Calderovento"
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
