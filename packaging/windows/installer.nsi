; The Windows installer of orbis-config (NSIS 3, 64-bit, Unicode), built by
; scripts/windows:
;   makensis -DVERSION=4.33 -DSTAGE=DIR -DFILES=FILE -DSIZE_KB=N -DICON=FILE -DOUTFILE=FILE installer.nsi
; STAGE holds the installed layout: bin\ (programs, Qt, plugins, translations),
; share\orbis-config\configs\ and share\doc\orbis-config\ (licences and notices);
; FILES is the list of its folders and files (OrbisDir and OrbisFile lines, made
; from STAGE by scripts/windows), so a file added to the stage is installed,
; recorded and removed without a change here.
;
; Installs per machine into Program Files (asks for elevation); the program then
; keeps its settings in %LOCALAPPDATA%\orbis-config and its data in
; Documents\orbis-config, per user. Every file and every folder it creates is
; recorded in orbis-config.files in the installation folder; the uninstaller
; removes exactly those files, then those folders when they are empty, and an
; upgrade removes the earlier version's files the same way first (a version from
; before the record, found by its uninstall entry, is overwritten and its folders
; taken as ours). A folder that holds anything but an earlier orbis-config is refused.
; "setup.exe /S [/D=FOLDER]" installs silently (exit status 2 when refused),
; "uninstall.exe /S" removes silently.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS Win10

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "TextFunc.nsh"

!define APP "orbis-config"
!define TITLE "Конфигурирование приборов ЗИР/ОРБИС-2X"
; The Start-menu entry is the window's caption; a file name cannot hold "/",
; so the entry's name has the division slash (U+2215) in its place.
!define SHORTCUT "$SMPROGRAMS\Конфигурирование приборов ЗИР∕ОРБИС-2X.lnk"
!define PUBLISHER "orbis-config developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define MANIFEST "orbis-config.files"
!define MANIFEST_HEADER "orbis-config ${VERSION}: installed files"
!ifndef HELP_LINK
  !define HELP_LINK "$INSTDIR\share\doc\orbis-config"
!endif

Name "${APP} ${VERSION}"
Caption "${TITLE} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1049 "ProductName" "${APP}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${APP} ${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PUBLISHER}"

Var Manifest      ; the open list of what this run installs
Var CreatedRoot   ; 1: the installation folder was made by an install of ours
Var Legacy        ; 1: the folder holds a version from before the record (4.33 and earlier)

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The installer runs elevated; the program is started through the shell, as the user.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunAsUser
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; ------------------------------------------------------------------ the folder
; $Legacy 1 when the folder holds an orbis-config installed before the record
; was kept: where the uninstall entry says it is, with its program and uninstaller.
Function IsLegacyInstall
  StrCpy $Legacy 0
  ${If} ${FileExists} "$INSTDIR\${MANIFEST}"
    Return
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
  ${AndIf} ${FileExists} "$INSTDIR\bin\orbis-config.exe"
    StrCpy $Legacy 1
  ${EndIf}
FunctionEnd

; $R9: empty when the installation folder may be used (new, empty, or an
; earlier orbis-config's), otherwise why not.
Function CheckInstDir
  StrCpy $R9 ""
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    Return
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${MANIFEST}"
    FileOpen $0 "$INSTDIR\${MANIFEST}" r
    FileRead $0 $1
    FileClose $0
    ${TrimNewLines} "$1" $1
    StrCpy $2 $1 13
    ${If} $2 == "orbis-config "
      Return
    ${EndIf}
  ${EndIf}
  Call IsLegacyInstall
  ${If} $Legacy == 1
    Return
  ${EndIf}
  FindFirst $0 $1 "$INSTDIR\*.*"
  ${DoWhile} $1 != ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
      StrCpy $R9 "В папке «$INSTDIR» уже есть файлы, и это не прежняя установка ${APP}.$\r$\n\
        Программа в неё не установлена, файлы в ней не тронуты.$\r$\n\
        Выберите новую или пустую папку."
      ${Break}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
FunctionEnd

Function DirectoryLeave
  Call CheckInstDir
  ${If} $R9 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "$R9"
    Abort
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Программа работает только в 64-разрядной Windows." /SD IDOK
    Abort
  ${EndIf}
  ${If} ${Silent}
    Call CheckInstDir
    ${If} $R9 != ""
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Function RunAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\bin\orbis-config.exe"'
FunctionEnd

; ------------------------------------------------------------------ recording
; A folder is recorded only when this install makes it (or the earlier version
; from before the record did); a file always.
!macro OrbisDir DIR
  ${IfNot} ${FileExists} "$INSTDIR\${DIR}\*.*"
    CreateDirectory "$INSTDIR\${DIR}"
    FileWrite $Manifest "D ${DIR}$\r$\n"
  ${ElseIf} $Legacy == 1
    FileWrite $Manifest "D ${DIR}$\r$\n"
  ${EndIf}
!macroend

!macro OrbisFile DIR NAME
  SetOutPath "$INSTDIR\${DIR}"
  File "${STAGE}\${DIR}\${NAME}"
  FileWrite $Manifest "F ${DIR}\${NAME}$\r$\n"
!macroend

; Removes what a list records: its files, then its folders (the deepest first)
; when they are empty. An entry that leaves the installation folder is skipped.
; UN is "" or "un.".
!macro RemoveRecorded UN
Function ${UN}RemoveRecorded
  StrCpy $CreatedRoot 0
  ClearErrors
  FileOpen $0 "$INSTDIR\${MANIFEST}" r
  IfErrors done
  StrCpy $4 0
  FileRead $0 $1  ; the header
  ${Do}
    ClearErrors
    FileRead $0 $1
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${Do}
      StrCpy $6 $1 1 -1
      ${If} $6 == "$\r"
      ${OrIf} $6 == "$\n"
        StrCpy $1 $1 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    StrCpy $2 $1 2
    StrCpy $3 $1 "" 2
    Push $3
    Call ${UN}InsideInstDir
    Pop $5
    ${If} $5 != 1
      ${Continue}
    ${EndIf}
    ${If} $2 == "F "
      Delete "$INSTDIR\$3"
    ${ElseIf} $3 == "."
      StrCpy $CreatedRoot 1
    ${ElseIf} $2 == "D "
      Push $3
      IntOp $4 $4 + 1
    ${EndIf}
  ${Loop}
  FileClose $0
  ${DoWhile} $4 > 0
    Pop $3
    RMDir "$INSTDIR\$3"
    IntOp $4 $4 - 1
  ${Loop}
  done:
FunctionEnd

; 1 on the stack when the relative path on the stack stays inside the
; installation folder (not empty, no drive, no leading "\", no "..").
Function ${UN}InsideInstDir
  Exch $R0
  Push $R1
  Push $R2
  StrCpy $R2 1
  StrCpy $R1 $R0 1
  ${If} $R0 == ""
  ${OrIf} $R1 == "\"
    StrCpy $R2 0
  ${EndIf}
  StrCpy $R1 0
  ${DoWhile} $R2 == 1
    StrCpy $R3 $R0 1 $R1
    ${If} $R3 == ""
      ${Break}
    ${EndIf}
    StrCpy $R3 $R0 2 $R1
    ${If} $R3 == ".."
      StrCpy $R2 0
    ${EndIf}
    StrCpy $R3 $R0 1 $R1
    ${If} $R3 == ":"
      StrCpy $R2 0
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
  StrCpy $R0 $R2
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
!macroend
!insertmacro RemoveRecorded ""
!insertmacro RemoveRecorded "un."

; ------------------------------------------------------------------ install
Section "orbis-config" main
  SectionIn RO
  StrCpy $CreatedRoot 0
  Call IsLegacyInstall
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
  ${OrIf} $Legacy == 1
    StrCpy $CreatedRoot 1
  ${EndIf}
  ; An earlier version's files go first, so that no stale plugin stays; nothing
  ; else in the folder is touched.
  ${If} ${FileExists} "$INSTDIR\${MANIFEST}"
    Call RemoveRecorded
  ${EndIf}
  Delete "$SMPROGRAMS\${APP}.lnk"
  CreateDirectory "$INSTDIR"
  FileOpen $Manifest "$INSTDIR\${MANIFEST}" w
  FileWrite $Manifest "${MANIFEST_HEADER}$\r$\n"
  ${If} $CreatedRoot == 1
    FileWrite $Manifest "D .$\r$\n"
  ${EndIf}
  !include "${FILES}"
  FileClose $Manifest
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetOutPath "$INSTDIR\bin"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\bin\orbis-config.exe" "" "$INSTDIR\bin\orbis-config.exe" 0 \
    SW_SHOWNORMAL "" "${TITLE}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${HELP_LINK}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\orbis-config.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; File associations and further registry entries of the program go here,
  ; each removed again in the uninstaller below.
  ; .rtc files open in the window (Explorer's double click and "Open with").
  WriteRegStr HKLM "Software\Classes\.rtc" "" "orbis-config.rtc"
  WriteRegStr HKLM "Software\Classes\orbis-config.rtc" "" "Конфигурация прибора ЗИР/ОРБИС-2X"
  WriteRegStr HKLM "Software\Classes\orbis-config.rtc\DefaultIcon" "" "$INSTDIR\bin\orbis-config.exe,0"
  WriteRegStr HKLM "Software\Classes\orbis-config.rtc\shell\open\command" "" '"$INSTDIR\bin\orbis-config.exe" "%1"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; ------------------------------------------------------------------ uninstall
Function un.onInit
  SetShellVarContext all
  SetRegView 64
  ${IfNot} ${FileExists} "$INSTDIR\${MANIFEST}"
    MessageBox MB_ICONSTOP "В папке «$INSTDIR» нет списка установленных файлов (${MANIFEST}): \
      удалять нечего." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

; The users' settings and data stay: they are theirs, in their own folders, as
; does anything else in the installation folder that no install of ours put there.
Section "Uninstall"
  Delete "${SHORTCUT}"
  Call un.RemoveRecorded
  Delete "$INSTDIR\${MANIFEST}"
  Delete "$INSTDIR\uninstall.exe"
  ${If} $CreatedRoot == 1
    RMDir "$INSTDIR"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The file type goes; .rtc only while it still names it.
  DeleteRegKey HKLM "Software\Classes\orbis-config.rtc"
  ReadRegStr $0 HKLM "Software\Classes\.rtc" ""
  StrCmp $0 "orbis-config.rtc" 0 +2
    DeleteRegKey HKLM "Software\Classes\.rtc"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
