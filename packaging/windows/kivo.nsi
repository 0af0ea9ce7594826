; Kivo's Windows installer, built by scripts/build-installer with Debian's makensis:
;   makensis -DVERSION=5.0.2 -DSOURCE=<bin folder> -DOUTFILE=<exe> -DICON=<ico> -DFILES=<files.nsh> kivo.nsi
; FILES lists every file of the payload with its size (`!insertmacro PAYLOAD_FILE "web\index.html" 445`).
;
; Per user, no administrator rights: %LOCALAPPDATA%\Programs\Kivo, a Start-menu shortcut, an optional
; desktop shortcut and an uninstaller under HKCU's uninstall key. The account data (%APPDATA%\Kivo) is
; never touched by the installer or the uninstaller.
;
; Switches (those the update hand-off passes, as an Inno Setup installer takes them):
;   /VERYSILENT /SILENT /S    no window and no question
;   /SUPPRESSMSGBOXES         every message box takes its default answer
;   /NORESTART                never restart Windows (it never does)
;   /CLOSEAPPLICATIONS        wait for a running kivo.exe of the install folder, end it after 10 s
;   /LOG="path" (or /LOG)     a line per step and the exit code, UTF-8 (default %TEMP%\Kivo-Setup-V.log)
;   /DESKTOPICON              also the desktop shortcut in a silent install (interactive: a checkbox)
;   /D=folder                 the install folder (last, unquoted); an earlier install's folder otherwise
;
; The stub checks the file's integrity before any of this runs, and knows only /S: a damaged installer
; started without /S shows its own message and ends with 2 when it is answered (with /S at once). The
; update hand-off starts only an installer whose SHA-256 is the release's.
;
; An upgrade unpacks the new version beside the old one (<folder>.new), checks every file, and only then
; moves the old folder aside and the new one in place: a failure at any step leaves the old version as it
; was. Exit codes: 0 every file in place; 1 cancelled; 2 the files could not be written or moved;
; 3 Kivo is running; 4 the folder holds something that is not Kivo.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
AllowSkipFiles on

!ifndef VERSION | SOURCE | OUTFILE | ICON | FILES
  !error "VERSION, SOURCE, OUTFILE, ICON and FILES must be given (scripts/build-installer does)"
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kivo"
!define SETTINGS_KEY "Software\Kivo"
!define CLOSE_WAIT_MS 10000
!define TERMINATE_WAIT_MS 5000

Name "Kivo"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kivo"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "Kivo ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "Kivo"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "Kivo ${VERSION} 安装程序"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Kivo"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_CUSTOMFUNCTION_ABORT LogAbort
!define MUI_FINISHPAGE_RUN "$INSTDIR\kivo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 Kivo"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Var LogFile
Var SuppressBoxes
Var CloseApps
Var Stage
Var Backup
Var Missing

; ---- The log: "<local time> <text>" per line, UTF-8 ---------------------------------------------------
!macro LOG_FUNCTION prefix
Function ${prefix}LogLine
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  DetailPrint $0
  ${If} $LogFile != ""
    System::Call '*(&i2, &i2, &i2, &i2, &i2, &i2, &i2, &i2) p .r3'
    System::Call 'kernel32::GetLocalTime(p r3)'
    System::Call '*$3(&i2 .r1, &i2 .r2, &i2, &i2 .R0, &i2 .R1, &i2 .R2, &i2 .R3, &i2 .R4)'
    System::Free $3
    IntFmt $1 "%04d" $1
    IntFmt $2 "%02d" $2
    IntFmt $R0 "%02d" $R0
    IntFmt $R1 "%02d" $R1
    IntFmt $R2 "%02d" $R2
    IntFmt $R3 "%02d" $R3
    IntFmt $R4 "%03d" $R4
    StrCpy $0 "$1-$2-$R0T$R1:$R2:$R3.$R4 $0$\r$\n"
    ClearErrors
    FileOpen $1 $LogFile a
    ${IfNot} ${Errors}
      FileSeek $1 0 END
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r2'
      System::Alloc $2
      Pop $3
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r3, i r2, p 0, p 0)'
      IntOp $2 $2 - 1
      System::Call 'kernel32::WriteFile(p r1, p r3, i r2, *i 0, p 0)'
      System::Free $3
      FileClose $1
    ${EndIf}
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro LOG_FUNCTION ""
!insertmacro LOG_FUNCTION "un."

!macro LOG text
  Push `${text}`
  !ifdef __UNINSTALL__
    Call un.LogLine
  !else
    Call LogLine
  !endif
!macroend
!define Log `!insertmacro LOG`

; Ends the run: the reason and the exit code in the log, a message box unless boxes are suppressed.
!macro FAIL code reason message
  ${Log} `ERROR: ${reason}`
  ${Log} "Exit code: ${code}"
  ${If} $SuppressBoxes != 1
    MessageBox MB_OK|MB_ICONSTOP `${message}` /SD IDOK
  ${EndIf}
  SetErrorLevel ${code}
  Quit
!macroend
!define Fail `!insertmacro FAIL`

; ---- The switches -------------------------------------------------------------------------------------
!macro READ_SWITCHES
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/VERYSILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/SILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  StrCpy $SuppressBoxes 0
  ClearErrors
  ${GetOptions} $R0 "/SUPPRESSMSGBOXES" $R1
  ${IfNot} ${Errors}
    StrCpy $SuppressBoxes 1
  ${EndIf}
  StrCpy $CloseApps 0
  ClearErrors
  ${GetOptions} $R0 "/CLOSEAPPLICATIONS" $R1
  ${IfNot} ${Errors}
    StrCpy $CloseApps 1
  ${EndIf}
  StrCpy $LogFile ""
  ClearErrors
  ${GetOptions} $R0 "/LOG=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 != ""
    StrCpy $LogFile $R1
  ${Else}
    ClearErrors
    ${GetOptions} $R0 "/LOG" $R1
    ${IfNot} ${Errors}
      StrCpy $LogFile "$TEMP\Kivo-Setup-${VERSION}.log"
    ${EndIf}
  ${EndIf}
  ${If} $LogFile != ""
    ; A fresh log for this run, in a folder that exists.
    ${GetParent} $LogFile $R1
    CreateDirectory $R1
    ClearErrors
    FileOpen $R1 $LogFile w
    ${IfNot} ${Errors}
      FileClose $R1
    ${EndIf}
  ${EndIf}
!macroend

; ---- A running Kivo of the install folder ----------------------------------------------------------------
; Every process whose image is <install folder>\kivo.exe: with /CLOSEAPPLICATIONS waited for (10 s) and
; then ended; otherwise a question (retry or cancel), which a silent run answers with cancel.
!macro CLOSE_FUNCTION prefix
Function ${prefix}CloseKivo
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  ${Log} "Looking for a running $INSTDIR\kivo.exe"
  retry:
  StrCpy $Missing 0  ; here: how many are still running
  System::Alloc 65536
  Pop $R0
  System::Call 'kernel32::K32EnumProcesses(p R0, i 65536, *i .R1) i .R2'
  ${If} $R2 = 0
    ${Log} "Cannot list the running processes; going on"
    StrCpy $R1 0
  ${EndIf}
  IntOp $R1 $R1 / 4
  StrCpy $R3 0
  ${While} $R3 < $R1
    IntOp $R4 $R3 * 4
    IntPtrOp $R4 $R0 + $R4
    System::Call '*$R4(i .R5)'
    ; PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE
    System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i R5) p .R6'
    ${If} $R6 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p R6, i 0, w .R7, *i ${NSIS_MAX_STRLEN}) i .R8'
      ${If} $R8 <> 0
      ${AndIf} $R7 == "$INSTDIR\kivo.exe"
        ${If} $CloseApps == 1
          ${Log} "Waiting for Kivo process $R5 to exit"
          System::Call 'kernel32::WaitForSingleObject(p R6, i ${CLOSE_WAIT_MS}) i .R8'
          ${If} $R8 <> 0
            ${Log} "Kivo process $R5 is still running; ending it"
            System::Call 'kernel32::TerminateProcess(p R6, i 1)'
            System::Call 'kernel32::WaitForSingleObject(p R6, i ${TERMINATE_WAIT_MS}) i .R8'
          ${EndIf}
          ${If} $R8 = 0
            ${Log} "Kivo process $R5 has exited"
          ${Else}
            IntOp $Missing $Missing + 1
          ${EndIf}
        ${Else}
          ${Log} "Kivo process $R5 is running"
          IntOp $Missing $Missing + 1
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p R6)'
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${EndWhile}
  System::Free $R0
  ${If} $Missing > 0
    ${If} $CloseApps != 1
    ${AndIf} $SuppressBoxes != 1
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Kivo 正在运行。请先关闭 Kivo，再点“重试”。" /SD IDCANCEL IDRETRY retry
    ${EndIf}
    ${Fail} 3 "Kivo is running from $INSTDIR (close it, or pass /CLOSEAPPLICATIONS)" "Kivo 正在运行，无法继续。"
  ${EndIf}
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro CLOSE_FUNCTION ""
!insertmacro CLOSE_FUNCTION "un."

; ---- Every file of the payload, checked by size ----------------------------------------------------------
; PAYLOAD_FILE counts each file of `folder` that is missing or of another size in $Missing.
Var CheckFolder
!macro PAYLOAD_FILE path size
  ClearErrors
  FileOpen $0 "$CheckFolder\${path}" r
  ${If} ${Errors}
    ${Log} "Missing: ${path}"
    IntOp $Missing $Missing + 1
  ${Else}
    FileSeek $0 0 END $1
    FileClose $0
    ${If} $1 != ${size}
      ${Log} "Wrong size: ${path} ($1 bytes, not ${size})"
      IntOp $Missing $Missing + 1
    ${EndIf}
  ${EndIf}
!macroend
Function CheckPayload
  StrCpy $Missing 0
  !include "${FILES}"
  ClearErrors
  FileOpen $0 "$CheckFolder\uninstall.exe" r
  ${If} ${Errors}
    ${Log} "Missing: uninstall.exe"
    IntOp $Missing $Missing + 1
  ${Else}
    FileClose $0
  ${EndIf}
FunctionEnd

; ---- Install -----------------------------------------------------------------------------------------------
Section "Kivo" SecMain
  SectionIn RO
  SetShellVarContext current
  ${Log} "Install folder: $INSTDIR"
  Call CloseKivo

  ; Only an empty folder or an earlier Kivo is replaced: the folder is moved as a whole.
  ${If} ${FileExists} "$INSTDIR\*.*"
  ${AndIfNot} ${FileExists} "$INSTDIR\kivo.exe"
    ${DirState} $INSTDIR $0
    ${If} $0 = 1
      ${Fail} 4 "$INSTDIR holds files that are not Kivo's; choose another folder" "$INSTDIR 中已有其他文件，请选择另一个安装位置。"
    ${EndIf}
  ${EndIf}

  StrCpy $Stage "$INSTDIR.new"
  StrCpy $Backup "$INSTDIR.old"
  ; A folder left by an install that stopped half-way is ours (only this installer names it so).
  RMDir /r $Stage
  ${If} ${FileExists} "$Stage\*.*"
    ${Fail} 2 "Cannot clear $Stage, left by an earlier install" "无法清理 $Stage，请删除它后重试。"
  ${EndIf}
  ${Log} "Unpacking Kivo ${VERSION} into $Stage"
  ClearErrors
  SetOutPath $Stage
  File "/oname=kivo.exe" "${SOURCE}\kivo.exe"
  File "/oname=product.json" "${SOURCE}\product.json"
  File "/oname=kivo.ico" "${ICON}"
  SetOutPath "$Stage\web"
  File /r "${SOURCE}\web\*.*"
  SetOutPath $Stage
  WriteUninstaller "$Stage\uninstall.exe"
  StrCpy $CheckFolder $Stage
  Call CheckPayload
  ${If} $Missing > 0
    RMDir /r $Stage
    ${Fail} 2 "$Missing file(s) could not be unpacked; the installed version is unchanged" "无法写入安装文件，已安装的版本保持不变。"
  ${EndIf}
  ${Log} "Unpacked and checked every file"

  ; The swap: the old folder aside, the new one in its place; undone when the second move fails.
  SetOutPath $TEMP
  ${If} ${FileExists} "$INSTDIR\*.*"
    RMDir /r $Backup
    ClearErrors
    Rename $INSTDIR $Backup
    ${If} ${Errors}
      RMDir /r $Stage
      ${Fail} 2 "Cannot move the installed version aside (a file in $INSTDIR is in use); it is unchanged" "无法替换已安装的版本（有文件正在使用），已安装的版本保持不变。"
    ${EndIf}
    ${Log} "Moved the installed version aside to $Backup"
  ${EndIf}
  ClearErrors
  Rename $Stage $INSTDIR
  ${If} ${Errors}
    ${If} ${FileExists} "$Backup\*.*"
      Rename $Backup $INSTDIR
    ${EndIf}
    RMDir /r $Stage
    ${Fail} 2 "Cannot move $Stage to $INSTDIR; the installed version is back in place" "无法完成安装，已安装的版本保持不变。"
  ${EndIf}
  StrCpy $CheckFolder $INSTDIR
  Call CheckPayload
  ${If} $Missing > 0
    Rename $INSTDIR $Stage
    ${If} ${FileExists} "$Backup\*.*"
      Rename $Backup $INSTDIR
    ${EndIf}
    RMDir /r $Stage
    ${Fail} 2 "$Missing file(s) missing in $INSTDIR after the move; the installed version is back in place" "安装后的文件不完整，已恢复原来的版本。"
  ${EndIf}
  ${Log} "Installed Kivo ${VERSION} in $INSTDIR"
  SetOutPath $INSTDIR  ; the shortcuts' working folder

  CreateShortcut "$SMPROGRAMS\Kivo.lnk" "$INSTDIR\kivo.exe" "" "$INSTDIR\kivo.ico" 0
  ${Log} "Start-menu shortcut: $SMPROGRAMS\Kivo.lnk"

  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" $INSTDIR
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kivo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kivo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kivo.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" $INSTDIR
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /VERYSILENT /SUPPRESSMSGBOXES'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} $INSTDIR "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${Log} "Uninstall entry: HKCU\${UNINSTALL_KEY}"

  ${If} ${FileExists} "$Backup\*.*"
    RMDir /r $Backup
    ${If} ${FileExists} "$Backup\*.*"
      ${Log} "Could not remove the old version in $Backup (removed at the next install)"
    ${Else}
      ${Log} "Removed the old version"
    ${EndIf}
  ${EndIf}
SectionEnd

Section /o "桌面快捷方式" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\Kivo.lnk" "$INSTDIR\kivo.exe" "" "$INSTDIR\kivo.ico" 0
  ${Log} "Desktop shortcut: $DESKTOP\Kivo.lnk"
SectionEnd

Function .onInit
  !insertmacro READ_SWITCHES
  ${Log} "Kivo ${VERSION} setup started"
  ${GetParameters} $R0
  ${Log} "Command line: $R0"
  ${If} ${Silent}
    ${Log} "Silent: no window, no questions"
  ${EndIf}
  ${Log} "Restart: never"
  ClearErrors
  ${GetOptions} $R0 "/DESKTOPICON" $R1
  ${IfNot} ${Errors}
  ${OrIfNot} ${Silent}
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${Log} "Exit code: 0"
FunctionEnd

Function LogAbort
  ${Log} "Cancelled"
  ${Log} "Exit code: 1"
FunctionEnd

; ---- Uninstall -----------------------------------------------------------------------------------------------
Function un.onInit
  !insertmacro READ_SWITCHES
  ${Log} "Kivo ${VERSION} uninstall started"
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  ${Log} "Install folder: $INSTDIR"
  Call un.CloseKivo
  ; Only what the installer put there; the account data in %APPDATA%\Kivo stays.
  ClearErrors
  Delete "$INSTDIR\kivo.exe"
  ${If} ${FileExists} "$INSTDIR\kivo.exe"
    ${Fail} 2 "Cannot remove $INSTDIR\kivo.exe" "无法删除 $INSTDIR\kivo.exe。"
  ${EndIf}
  Delete "$INSTDIR\product.json"
  Delete "$INSTDIR\kivo.ico"
  RMDir /r "$INSTDIR\web"
  Delete "$INSTDIR\uninstall.exe"
  RMDir $INSTDIR
  ${Log} "Removed the files in $INSTDIR"
  Delete "$SMPROGRAMS\Kivo.lnk"
  Delete "$DESKTOP\Kivo.lnk"
  ${Log} "Removed the shortcuts"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  ${Log} "Removed the uninstall entry"
SectionEnd

Function un.onUninstSuccess
  ${Log} "Exit code: 0"
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "Kivo 程序与界面文件。"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "在桌面上放一个 Kivo 快捷方式。"
!insertmacro MUI_FUNCTION_DESCRIPTION_END
