; The Windows installer of orbis-config (NSIS 3, 64-bit, Unicode), built by
; scripts/windows:
;   makensis -DVERSION=4.33 -DSTAGE=DIR -DICON=FILE -DOUTFILE=FILE installer.nsi
; STAGE holds the installed layout: bin\ (programs, Qt, plugins, translations)
; and share\orbis-config\configs\. Installs per machine into Program Files
; (asks for elevation); the program then keeps its settings in
; %LOCALAPPDATA%\orbis-config and its data in Documents\orbis-config, per user.
; "setup.exe /S" installs silently, "uninstall.exe /S" removes silently.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS Win10

!include "MUI2.nsh"
!include "x64.nsh"

!define APP "orbis-config"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP} ${VERSION}"
Caption "Конфигурирование приборов ЗИР/ОРБИС-2X ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1049 "ProductName" "${APP}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${APP} ${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "orbis-config developers"
VIAddVersionKey /LANG=1049 "LegalCopyright" "orbis-config developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\orbis-config.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Программа работает только в 64-разрядной Windows." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "orbis-config" main
  SectionIn RO
  ; An earlier version's files go first, so that no stale plugin stays.
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\bin\orbis-config.exe" "" "$INSTDIR\bin\orbis-config.exe" 0

  ; .rtc files open in the window (Explorer's double click and "Open with").
  WriteRegStr HKLM "Software\Classes\.rtc" "" "orbis-config.rtc"
  WriteRegStr HKLM "Software\Classes\orbis-config.rtc" "" "Конфигурация прибора ЗИР/ОРБИС-2X"
  WriteRegStr HKLM "Software\Classes\orbis-config.rtc\DefaultIcon" "" "$INSTDIR\bin\orbis-config.exe,0"
  WriteRegStr HKLM "Software\Classes\orbis-config.rtc\shell\open\command" "" '"$INSTDIR\bin\orbis-config.exe" "%1"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Конфигурирование приборов ЗИР/ОРБИС-2X"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "orbis-config developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\orbis-config.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The users' settings and data stay: they are theirs, in their own folders.
Section "Uninstall"
  Delete "$SMPROGRAMS\${APP}.lnk"
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The file type goes; .rtc only while it still names it.
  DeleteRegKey HKLM "Software\Classes\orbis-config.rtc"
  ReadRegStr $0 HKLM "Software\Classes\.rtc" ""
  StrCmp $0 "orbis-config.rtc" 0 +2
    DeleteRegKey HKLM "Software\Classes\.rtc"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
