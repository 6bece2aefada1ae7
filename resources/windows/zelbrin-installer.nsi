; The Windows installer. For the whole machine (it asks for administrator
; rights, as installing into Program Files does): the app into Program Files
; with a Start-menu entry, the renderer beside it in bin\, the README and the
; licences, and an uninstaller that Windows lists under Apps; optionally the
; VST3 plug-in into the common VST3 folder and the renderer's folder on the
; PATH of command prompts. The uninstaller removes exactly what was installed.
;
; cmake/WindowsPackage.cmake runs makensis with PRODUCT, COMPANY, VERSION,
; VERSION_NUMBER (four parts), WEBSITE, STAGE (the folder that ships, as in
; the zip), ICON, LICENCE and OUTFILE defined.

; A 64-bit installer, for the 64-bit program: Windows' own view of Program
; Files and of the registry, without redirection.
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; NSIS holds a string in at most this many characters: a PATH that long could
; not be read whole, and is left alone rather than cut.
!define /math PATH_LIMIT ${NSIS_MAX_STRLEN} - 2

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_NUMBER}"
VIFileVersion "${VERSION_NUMBER}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COMPANY}, GNU General Public License version 3"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartApp

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The Start-menu entry for every user.
Function .onInit
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

; The app starts as the user who logged in, not with the installer's rights.
Function StartApp
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\Zelbrin.exe"'
FunctionEnd

Section "${PRODUCT} app and renderer" SectionApp
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${STAGE}/Zelbrin.exe"
    File "${STAGE}/README.txt"
    SetOutPath "$INSTDIR\bin"
    File "${STAGE}/zelbrin-render.exe"
    SetOutPath "$INSTDIR\licences"
    File "${STAGE}/licences/*.txt"
    SetOutPath "$INSTDIR"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Zelbrin.exe" "" "$INSTDIR\Zelbrin.exe" 0
    WriteUninstaller "$INSTDIR\Uninstall.exe"
SectionEnd

Section "VST3 plug-in" SectionVst3
    SetOutPath "$COMMONFILES64\VST3\Zelbrin.vst3"
    File /r "${STAGE}/Zelbrin.vst3/*"
    SetOutPath "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Vst3Bundle" "$COMMONFILES64\VST3\Zelbrin.vst3"
SectionEnd

Section "Renderer on the command prompt's PATH" SectionPath
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $1 "$0;$INSTDIR\bin"
    ${If} $1 < ${PATH_LIMIT}
        ${WordAdd} "$0" ";" "+$INSTDIR\bin" $2
        ${If} $2 != $0
            WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$2"
            WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR\bin"
            SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
        ${EndIf}
    ${Else}
        MessageBox MB_ICONINFORMATION "The PATH is too long to be changed here; add $INSTDIR\bin to it yourself to run zelbrin-render from any command prompt." /SD IDOK
    ${EndIf}
SectionEnd

; Last: how Windows lists the installation under Apps.
Section "-Register"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Zelbrin.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ReadRegStr $3 HKLM "${UNINSTALL_KEY}" "Vst3Bundle"
    ${If} $3 != ""
        ${GetSize} "$3" "/S=0K" $1 $2 $4
        IntOp $0 $0 + $1
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionApp} "The app, with a Start-menu entry, and zelbrin-render, which runs the effect over audio files."
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionVst3} "Zelbrin.vst3 in $COMMONFILES64\VST3, where DAWs look for VST3 plug-ins."
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionPath} "Lets every command prompt run zelbrin-render by its name."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "PathEntry"
    ${If} $0 != ""
        ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
        StrLen $2 $1
        ${If} $2 < ${PATH_LIMIT}
            ${un.WordAdd} "$1" ";" "-$0" $3
            ${If} $3 != $1
                WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$3"
                SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
            ${EndIf}
        ${Else}
            MessageBox MB_ICONINFORMATION "The PATH is too long to be changed here; remove $0 from it yourself." /SD IDOK
        ${EndIf}
    ${EndIf}

    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "Vst3Bundle"
    ${If} $0 != ""
        RMDir /r "$0"
        ; The VST3 folder too, when nothing else is in it.
        RMDir "$COMMONFILES64\VST3"
    ${EndIf}

    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\Zelbrin.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\bin\zelbrin-render.exe"
    RMDir "$INSTDIR\bin"
    RMDir /r "$INSTDIR\licences"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
