; The launcher's Windows setup, made by scripts/package-windows with Debian's
; makensis:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.5 -DFILE_VERSION=1.0.5.0
;     -DEXE=<dalvo-launcher.exe> -DICON=<dalvo-launcher.ico> -DWIZARD=<164x314 .bmp>
;     -DOUTFILE=<dalvo-launcher-setup-1.0.5.exe> dalvo-launcher.nsi
;
; A per-user install, no administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Dalvo Launcher (or where an earlier install put it,
; or /D=<folder>), a folder its user may write, so that the launcher's
; self-update can replace its own file there. A Start-menu shortcut, a desktop
; shortcut unless unticked, and the uninstaller in the user's Apps & features.
;
; The launcher's data (%APPDATA%\VodedErarerez) is never touched by an install
; or an upgrade; the uninstaller removes it only when asked (its "Launcher
; data" component, or /PURGE on the command line).
;
; Silent use: "setup.exe /S" installs with the desktop shortcut on a first
; install, and on an upgrade keeps it as the user left it (absent stays
; absent); "uninstall.exe /S [/PURGE]" uninstalls. Both refuse to work while
; the launcher runs, and then exit with 2 (a silent run without asking).
; Exit codes: 0 done, 1 cancelled by the user, 2 stopped (the launcher runs,
; or its file could not be written).

!if "${VERSION}" == "${U+24}{VERSION}"
  !error "VERSION, FILE_VERSION, EXE, ICON, WIZARD and OUTFILE are given by scripts/package-windows"
!endif

Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!define PRODUCT "Dalvo Launcher"
!define PUBLISHER "Kuldo Roleplay"
!define EXE_NAME "dalvo-launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\DalvoLauncher"
; The launcher's single-instance mutex (src/core/singleinstance.h): held for as
; long as a launcher of this user's session runs.
!define INSTANCE_MUTEX "Local\VodedErarerezSingleInstance"
!define SYNCHRONIZE 0x00100000
!define DATA_FOLDER "$APPDATA\VodedErarerez"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one shown where Windows' own is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Indonesian"
!addincludedir "${__FILEDIR__}"
!include "strings.nsh"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

; Asks the user to close the launcher while it runs; stops the setup (exit
; code 2) when the user cancels, and at once when silent. From .onInit an
; Abort ends the setup before any page; from a section it ends the install
; before the files are written.
!macro STOP_WHILE_RUNNING un
  Function ${un}stopWhileRunning
    check:
      System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${INSTANCE_MUTEX}") p.r0'
      ${If} $0 P<> 0
        System::Call 'kernel32::CloseHandle(p r0)'
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(launcherRunning)" /SD IDCANCEL IDRETRY check
        SetErrorLevel 2
        Abort "$(launcherRunning)"
      ${EndIf}
  FunctionEnd
!macroend
!insertmacro STOP_WHILE_RUNNING ""
!insertmacro STOP_WHILE_RUNNING "un."

Section "!${PRODUCT}" SecMain
  SectionIn RO
  ; The launcher may have been started since the setup did.
  Call stopWhileRunning
  SetOutPath "$INSTDIR"
  ; What an interrupted self-update may have left beside the executable.
  Delete "$INSTDIR\${EXE_NAME}.new"
  Delete "$INSTDIR\${EXE_NAME}.old"
  ; A file that cannot be replaced (a virus scanner, or a launcher started
  ; by another session) stops the install with the old one still whole.
  SetOverwrite try
  write:
    ClearErrors
    File "/oname=${EXE_NAME}" "${EXE}"
    ${If} ${Errors}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(cannotWrite)" /SD IDCANCEL IDRETRY write
      SetErrorLevel 2
      Abort "$(cannotWrite)"
    ${EndIf}
  SetOverwrite on
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "$(secDesktop)" SecDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0
SectionEnd

; Unticked on an upgrade: the desktop shortcut of the earlier install goes.
Section "-desktop shortcut unticked"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "$(descMain)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "$(descDesktop)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  Call stopWhileRunning
  ; An upgrade whose user had removed the desktop shortcut does not bring it
  ; back.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIfNot} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

; The uninstaller removes only what the setup put there, then the folder if
; nothing else is left in it: a folder chosen with /D may hold other files.
Section "!un.${PRODUCT}" UnSecMain
  SectionIn RO
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\${EXE_NAME}.new"
  Delete "$INSTDIR\${EXE_NAME}.old"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.$(unSecData)" UnSecData
  RMDir /r "${DATA_FOLDER}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecMain} "$(unDescMain)"
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} "$(unDescData)"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  Call un.stopWhileRunning
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
