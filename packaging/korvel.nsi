; Korvel's installer: per user, without administrator rights, into the
; user's local programs folder. Built by the "package" target, which passes
;   KORVEL_VERSION  the project's version number (x.y.z)
;   KORVEL_STAGE    the folder holding korvel.exe, web\ and LICENSE.txt
;   KORVEL_OUTFILE  the installer to write
;   KORVEL_FILES    the list of the staged files (files.nsh, written by
;                   stage.cmake)
;   KORVEL_ICON     (optional) the program's icon for the installer
;
; Command line, besides NSIS's own /S (silent) and /D=folder:
;   /AUTOSTART=1    start Korvel at sign-in (writes the Run value "Korvel")
;   /AUTOSTART=0    do not (deletes it)
;   /LAUNCH=1       start Korvel when the installer finishes (=0: do not)
; A silent install without /AUTOSTART leaves the Run value as it is and
; does not start Korvel. The uninstaller takes /REMOVESETTINGS (or
; /REMOVESETTINGS=1) to remove the settings folder as well; =0 keeps it.
; Any other spelling of these options is refused (exit code 2), before
; anything is changed.
;
; Exit codes: 0 done; 2 an option was not understood; 3 a running Korvel did
; not quit; 4 Windows is older than Windows 10 version 1703; 5 the folder
; already holds files of the names Korvel installs that are not Korvel's.
;
; The installer writes down what it installed in "uninstall.log" beside the
; program, and the next install and the uninstaller remove exactly those
; files, then the folders they made if nothing else is left in them: the
; folder may have been chosen with /D= and hold other things.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
SetCompressorDictSize 8

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh
!include "${KORVEL_FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PUBLISHER "Korvel"
!define LOG "uninstall.log"
; Windows 10 version 1703, the first with the DPI functions Korvel calls.
!define MINIMUM_BUILD 15063

Name "Korvel ${KORVEL_VERSION}"
OutFile "${KORVEL_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Korvel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Korvel ${KORVEL_VERSION}"

VIProductVersion "${KORVEL_VERSION}.0"
VIFileVersion "${KORVEL_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Korvel"
VIAddVersionKey /LANG=1033 "ProductVersion" "${KORVEL_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${KORVEL_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Korvel ${KORVEL_VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!ifdef KORVEL_ICON
  !define MUI_ICON "${KORVEL_ICON}"
  !define MUI_UNICON "${KORVEL_ICON}"
!endif
!define MUI_ABORTWARNING

Var Autostart       ; "1" write the Run value, "0" delete it, "" leave it
Var Launch          ; "1" start Korvel after a successful install
Var RemoveSettings  ; "1" the uninstaller removes the settings folder too
Var AutostartBox
Var LaunchBox
Var RemoveSettingsBox
Var Previous        ; "log": an install with a log; "old": one from before logs; "" none
Var Foreign         ; names in the folder that are not Korvel's

!insertmacro MUI_PAGE_LICENSE "${KORVEL_STAGE}\LICENSE.txt"
Page custom ChoicesPage ChoicesLeave
!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.SettingsPage un.SettingsLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Asks a running Korvel of the user's home folder to quit (the program's
; own "--quit" switch waits until its process has ended), so that its files
; can be replaced or removed. Korvel saves its settings as it quits.
!macro QUIT_KORVEL un
Function ${un}QuitKorvel
  IfFileExists "$INSTDIR\korvel.exe" 0 done
  retry:
    ClearErrors
    ExecWait '"$INSTDIR\korvel.exe" --quit' $0
    IfErrors done
    StrCmp $0 "0" done
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Korvel is still running and did not quit when asked.$\r$\n$\r$\nQuit it from its icon in the notification area, then choose Retry." \
      /SD IDCANCEL IDRETRY retry
    SetErrorLevel 3
    Quit
  done:
FunctionEnd
!macroend
!insertmacro QUIT_KORVEL ""
!insertmacro QUIT_KORVEL "un."

; Reads a switch that takes "=1" or "=0" into OUT ("1", "0", or "" when it
; is not given); BARE is what the switch alone means, or "" when it needs a
; value. NSIS's option lookup matches every option that begins with the
; name, so what follows the name is checked here: "/REMOVESETTINGS=0" must
; not count as yes, nor "/REMOVESETTINGSX" as anything.
!macro SWITCH NAME BARE OUT
  ClearErrors
  ${GetOptions} $R0 "/${NAME}" $0
  ${If} ${Errors}
    StrCpy ${OUT} ""
  ${ElseIf} $0 == "=1"
    StrCpy ${OUT} "1"
  ${ElseIf} $0 == "=0"
    StrCpy ${OUT} "0"
  ${ElseIf} $0 == ""
  ${AndIf} "${BARE}" != ""
    StrCpy ${OUT} "${BARE}"
  ${Else}
    MessageBox MB_ICONSTOP "The option /${NAME}$0 is not understood. Use /${NAME}=1 or /${NAME}=0." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  ${IfNot} ${AtLeastBuild} ${MINIMUM_BUILD}
    MessageBox MB_ICONSTOP "Korvel needs Windows 10 version 1703 or later, or Windows 11." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
  ${GetParameters} $R0
  !insertmacro SWITCH "AUTOSTART" "" $1
  !insertmacro SWITCH "LAUNCH" "" $2
  StrCpy $Autostart ""
  StrCpy $Launch "0"
  ${IfNot} ${Silent}
    ; The page starts from what is set now, so an upgrade keeps the choice.
    StrCpy $Launch "1"
    StrCpy $Autostart "0"
    ReadRegStr $0 HKCU "${RUN_KEY}" "Korvel"
    ${If} $0 != ""
      StrCpy $Autostart "1"
    ${EndIf}
  ${EndIf}
  ${If} $1 != ""
    StrCpy $Autostart $1
  ${EndIf}
  ${If} $2 != ""
    StrCpy $Launch $2
  ${EndIf}
FunctionEnd

Function ChoicesPage
  !insertmacro MUI_HEADER_TEXT "Starting Korvel" "Korvel keeps your ports open from the notification area."
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateCheckbox} 0 0 100% 12u "Start Korvel when I sign in (it starts hidden in the notification area)"
  Pop $AutostartBox
  ${If} $Autostart == "1"
    ${NSD_Check} $AutostartBox
  ${EndIf}
  ${NSD_CreateCheckbox} 0 20u 100% 12u "Start Korvel when the installation is finished"
  Pop $LaunchBox
  ${If} $Launch == "1"
    ${NSD_Check} $LaunchBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ChoicesLeave
  ${NSD_GetState} $AutostartBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Autostart "1"
  ${Else}
    StrCpy $Autostart "0"
  ${EndIf}
  ${NSD_GetState} $LaunchBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Launch "1"
  ${Else}
    StrCpy $Launch "0"
  ${EndIf}
FunctionEnd

; The log: one line per file ("F path") and per folder the install made
; ("D path", deepest first), paths relative to $INSTDIR, in UTF-16LE.
!macro INSTALL_FILE NAME
  File "/oname=${NAME}" "${KORVEL_STAGE}\${NAME}"
!macroend
!macro MAKE_FOLDER NAME
  CreateDirectory "$INSTDIR\${NAME}"
!macroend
!macro LOG_FILE NAME
  FileWriteUTF16LE $R1 "F ${NAME}$\r$\n"
!macroend
!macro LOG_FOLDER NAME
  FileWriteUTF16LE $R1 "D ${NAME}$\r$\n"
!macroend
!macro UN_DELETE_FILE NAME
  Delete "$INSTDIR\${NAME}"
!macroend
!macro UN_REMOVE_FOLDER NAME
  RMDir "$INSTDIR\${NAME}"
!macroend

; Cuts the line end off a line read from the log.
!macro STRIP_LINE_END VAR
  StrCpy $R3 ${VAR} 1 -1
  ${If} $R3 == "$\n"
    StrCpy ${VAR} ${VAR} -1
    StrCpy $R3 ${VAR} 1 -1
  ${EndIf}
  ${If} $R3 == "$\r"
    StrCpy ${VAR} ${VAR} -1
  ${EndIf}
!macroend

!macro LOG_FUNCTIONS un
; $9: a path read from the log. Emptied when it could reach outside
; $INSTDIR (a "..", a drive, a leading separator).
Function ${un}SafeRelative
  Push $0
  Push $1
  StrCpy $1 $9 1
  ${If} $1 == "\"
  ${OrIf} $1 == "/"
    StrCpy $9 ""
  ${EndIf}
  StrCpy $0 0
  loop:
    StrCpy $1 $9 2 $0
    StrCmp $1 "" done
    StrCmp $1 ".." unsafe
    StrCpy $1 $9 1 $0
    StrCmp $1 ":" unsafe
    IntOp $0 $0 + 1
    Goto loop
  unsafe:
    StrCpy $9 ""
  done:
  Pop $1
  Pop $0
FunctionEnd

; Removes what the log lists: its files, then its folders when nothing is
; left in them.
Function ${un}RemoveLogged
  ClearErrors
  FileOpen $R1 "$INSTDIR\${LOG}" r
  IfErrors done
  loop:
    ClearErrors
    FileReadUTF16LE $R1 $R2
    IfErrors close
    !insertmacro STRIP_LINE_END $R2
    StrCpy $R3 $R2 2
    StrCpy $9 $R2 "" 2
    Call ${un}SafeRelative
    ${If} $9 != ""
      ${If} $R3 == "F "
        Delete "$INSTDIR\$9"
      ${ElseIf} $R3 == "D "
        RMDir "$INSTDIR\$9"
      ${EndIf}
    ${EndIf}
    Goto loop
  close:
  FileClose $R1
  done:
FunctionEnd
!macroend
!insertmacro LOG_FUNCTIONS ""
!insertmacro LOG_FUNCTIONS "un."

; $8 = "1" when the log lists the file $9, else "0".
Function IsLogged
  StrCpy $8 "0"
  ClearErrors
  FileOpen $R1 "$INSTDIR\${LOG}" r
  IfErrors done
  loop:
    ClearErrors
    FileReadUTF16LE $R1 $R2
    IfErrors close
    !insertmacro STRIP_LINE_END $R2
    StrCmp $R2 "F $9" 0 loop
    StrCpy $8 "1"
  close:
  FileClose $R1
  done:
FunctionEnd

!macro CHECK_NAME NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    StrCpy $8 "1"
    ${If} $Previous == "log"
      StrCpy $9 "${NAME}"
      Call IsLogged
    ${ElseIf} $Previous == ""
      StrCpy $8 "0"
    ${EndIf}
    ${If} $8 == "0"
      StrCpy $Foreign "$Foreign ${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

; Finds out whose the folder's files are, and refuses a folder that holds a
; file of a name Korvel installs that is not Korvel's: the install would
; overwrite it and the uninstaller delete it. Korvel's are the files its log
; lists, or, for a Korvel installed before there was a log (the uninstall
; entry names this folder), every file of the names it installs.
Function CheckFolder
  StrCpy $Previous ""
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} ${FileExists} "$INSTDIR\${LOG}"
    StrCpy $Previous "log"
  ${ElseIf} $0 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\korvel.exe"
    StrCpy $Previous "old"
  ${EndIf}
  StrCpy $Foreign ""
  !insertmacro KORVEL_FOR_EACH_FILE CHECK_NAME
  !insertmacro CHECK_NAME "uninstall.exe"
  ${If} $Foreign != ""
    MessageBox MB_ICONSTOP "The folder $INSTDIR already holds files that are not Korvel's but have the names of Korvel's own:$Foreign.$\r$\n$\r$\nInstall Korvel into a folder of its own." /SD IDOK
    SetErrorLevel 5
    Quit
  ${EndIf}
FunctionEnd

Function WriteLog
  FileOpen $R1 "$INSTDIR\${LOG}" w
  !insertmacro KORVEL_FOR_EACH_FILE LOG_FILE
  !insertmacro LOG_FILE "uninstall.exe"
  !insertmacro KORVEL_FOR_EACH_FOLDER LOG_FOLDER
  FileClose $R1
FunctionEnd

Section "Korvel" SecKorvel
  SectionIn RO
  Call CheckFolder
  SetOutPath "$INSTDIR"
  Call QuitKorvel

  ; What the previous install wrote down goes first, so that no file of an
  ; older page stays; anything else in the folder stays as it is.
  Call RemoveLogged
  !insertmacro KORVEL_FOR_EACH_FOLDER MAKE_FOLDER
  !insertmacro KORVEL_FOR_EACH_FILE INSTALL_FILE
  WriteUninstaller "$INSTDIR\uninstall.exe"
  Call WriteLog

  CreateShortcut "$SMPROGRAMS\Korvel.lnk" "$INSTDIR\korvel.exe" "" "$INSTDIR\korvel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Korvel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${KORVEL_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The same value Korvel itself writes from its tray menu and settings.
  ${If} $Autostart == "1"
    WriteRegStr HKCU "${RUN_KEY}" "Korvel" '"$INSTDIR\korvel.exe" --tray'
  ${ElseIf} $Autostart == "0"
    DeleteRegValue HKCU "${RUN_KEY}" "Korvel"
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} $Launch == "1"
    Exec '"$INSTDIR\korvel.exe"'
  ${EndIf}
FunctionEnd

Function un.onInit
  ${GetParameters} $R0
  !insertmacro SWITCH "REMOVESETTINGS" "1" $RemoveSettings
  ${If} $RemoveSettings == ""
    StrCpy $RemoveSettings "0"
  ${EndIf}
FunctionEnd

Function un.SettingsPage
  !insertmacro MUI_HEADER_TEXT "Your settings" "Korvel keeps your ports and options in $APPDATA\Korvel."
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 24u "Your settings stay, so that Korvel finds its ports again when you install it later."
  Pop $0
  ${NSD_CreateCheckbox} 0 30u 100% 12u "Also remove my settings"
  Pop $RemoveSettingsBox
  ${If} $RemoveSettings == "1"
    ${NSD_Check} $RemoveSettingsBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.SettingsLeave
  ${NSD_GetState} $RemoveSettingsBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveSettings "1"
  ${Else}
    StrCpy $RemoveSettings "0"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.QuitKorvel

  ; Only what the install wrote down: the folder may have been chosen by
  ; the user and hold other things, in web\ as well.
  ${If} ${FileExists} "$INSTDIR\${LOG}"
    Call un.RemoveLogged
  ${Else}
    ; The log went missing: this version's own files.
    !insertmacro KORVEL_FOR_EACH_FILE UN_DELETE_FILE
    !insertmacro KORVEL_FOR_EACH_FOLDER UN_REMOVE_FOLDER
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ; Run from its own folder (_?=), the uninstaller cannot remove itself:
    ; the log then names it alone, so that a later install knows it for
    ; Korvel's own.
    FileOpen $R1 "$INSTDIR\${LOG}" w
    !insertmacro LOG_FILE "uninstall.exe"
    FileClose $R1
  ${Else}
    Delete "$INSTDIR\${LOG}"
  ${EndIf}
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Korvel.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "Korvel"

  ${If} $RemoveSettings == "1"
  ${AndIf} $APPDATA != ""
    RMDir /r "$APPDATA\Korvel"
  ${EndIf}
SectionEnd
