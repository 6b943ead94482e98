; The setup program for Windows: Q4729Demo, the Q4729SDK library with what a
; programmer needs to build against it, and q4729ctl, into
; %ProgramFiles%\Q4729, with a Start menu entry and an uninstaller that
; Windows lists among the installed apps.
;
;   Q4729-<version>-setup.exe              asks for the folder
;   Q4729-<version>-setup.exe /S           installs silently
;   Q4729-<version>-setup.exe /S /D=C:\Q   ... into C:\Q (last on the line)
;   "%ProgramFiles%\Q4729\uninstall.exe" /S removes it silently
;
; Uninstalling removes every file the setup installed and nothing else: the
; operator's settings (HKEY_CURRENT_USER\Software\Q4729Demo) and session
; logs (%LOCALAPPDATA%\Q4729Demo) stay.
;
; Made by packaging/windows/CMakeLists.txt (target "setup"): files.nsh
; names the version, the staged files and where they go.

Unicode true
; 64-bit stubs: the program is a 64-bit one, and so is the setup program.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "files.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Q4729"

Name "Q4729 ${Q4729_VERSION}"
OutFile "${Q4729_OUTFILE}"
InstallDir "$PROGRAMFILES64\Q4729"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${Q4729_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Q4729"
VIAddVersionKey /LANG=1033 "CompanyName" "${Q4729_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "Q4729 setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${Q4729_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; One list of the installed files (files.nsh) serves both directions.
!macro InstallFile FOLDER NAME
  SetOutPath "$INSTDIR${FOLDER}"
  File "${Q4729_STAGE}${FOLDER}\${NAME}"
!macroend
!macro RemoveFile FOLDER NAME
  Delete "$INSTDIR${FOLDER}\${NAME}"
!macroend

Section "Q4729"
  !insertmacro Q4729_FILES InstallFile
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Q4729"
  CreateShortcut "$SMPROGRAMS\Q4729\Q4729Demo.lnk" "$INSTDIR\Q4729Demo.exe"

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Q4729 ${Q4729_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${Q4729_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${Q4729_PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Q4729Demo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro Q4729_FILES RemoveFile
  Delete "$INSTDIR\uninstall.exe"
  !insertmacro Q4729_FOLDERS RMDir
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Q4729\Q4729Demo.lnk"
  RMDir "$SMPROGRAMS\Q4729"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
