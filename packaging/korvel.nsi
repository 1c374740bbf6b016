; Korvel's installer: per user, without administrator rights, into the
; user's local programs folder. Built by the "package" target, which passes
;   KORVEL_VERSION  the project's version number (x.y.z)
;   KORVEL_STAGE    the folder holding korvel.exe, web\ and LICENSE.txt
;   KORVEL_OUTFILE  the installer to write
;   KORVEL_ICON     (optional) the program's icon for the installer
;
; Command line, besides NSIS's own /S (silent) and /D=folder:
;   /AUTOSTART=1    start Korvel at sign-in (writes the Run value "Korvel")
;   /AUTOSTART=0    do not (deletes it)
;   /LAUNCH=1       start Korvel when the installer finishes
; A silent install without /AUTOSTART leaves the Run value as it is and
; does not start Korvel. The uninstaller takes /REMOVESETTINGS to remove
; the settings folder as well.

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

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PUBLISHER "Korvel"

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

Function .onInit
  ${GetParameters} $R0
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
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART=" $0
  ${IfNot} ${Errors}
    StrCpy $Autostart $0
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/LAUNCH=" $0
  ${IfNot} ${Errors}
    StrCpy $Launch $0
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

Section "Korvel" SecKorvel
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call QuitKorvel

  ; The page folder is replaced whole, so no file of an older page stays.
  RMDir /r "$INSTDIR\web"
  File "${KORVEL_STAGE}\korvel.exe"
  File "${KORVEL_STAGE}\LICENSE.txt"
  File /r "${KORVEL_STAGE}\web"
  WriteUninstaller "$INSTDIR\uninstall.exe"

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
  ${un.GetParameters} $R0
  StrCpy $RemoveSettings "0"
  ClearErrors
  ${un.GetOptions} $R0 "/REMOVESETTINGS" $0
  ${IfNot} ${Errors}
    StrCpy $RemoveSettings "1"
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

  ; Only Korvel's own files: the folder may have been chosen by the user
  ; and hold other things.
  Delete "$INSTDIR\korvel.exe"
  Delete "$INSTDIR\LICENSE.txt"
  RMDir /r "$INSTDIR\web"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Korvel.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "Korvel"

  ${If} $RemoveSettings == "1"
  ${AndIf} $APPDATA != ""
    RMDir /r "$APPDATA\Korvel"
  ${EndIf}
SectionEnd
