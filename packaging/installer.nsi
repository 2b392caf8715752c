; The Windows installer of the scale library: zel.dll (32-bit 1C clients) and zel64.dll (64-bit
; ones) in one folder, named by the machine-wide DLLPath, so that every user's add-in finds them;
; beside them the technician's tool tavrix-scale.exe, of the system's own width (it loads the
; library of its width from beside itself).
; makensis -DVERSION=... -DOUTFILE=... -DZEL32=path -DTOOL32=path [-DZEL64=path -DTOOL64=path]
;     installer.nsi
Unicode true
!include "MUI2.nsh"
!include "x64.nsh"

!define KEY "SOFTWARE\Kelvaro\TavrixLBSDrvN8"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrixLBSDrvN8"
!define PRODUCT "Tavrix LBS"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; 32-bit or 64-bit Windows alike: the Program Files of the system's own width.
InstallDir "$PROGRAMFILES64\Kelvaro\TavrixLBSDrvN8"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} scale library setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Kelvaro"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Kelvaro"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString DESC_SECTION ${LANG_ENGLISH} "Scale library for the ${PRODUCT} 1C driver"
LangString DESC_SECTION ${LANG_RUSSIAN} "Библиотека весов для драйвера 1С ${PRODUCT}"
LangString DISPLAY_NAME ${LANG_ENGLISH} "${PRODUCT} scale library for 1C:Enterprise"
LangString DISPLAY_NAME ${LANG_RUSSIAN} "Библиотека весов ${PRODUCT} для 1С:Предприятия"
LangString NOT_ADMIN ${LANG_ENGLISH} "Installing needs administrator rights."
LangString NOT_ADMIN ${LANG_RUSSIAN} "Для установки нужны права администратора."

Function .onInit
    !insertmacro MUI_LANGDLL_DISPLAY
    SetShellVarContext all
FunctionEnd

Function un.onInit
    !insertmacro MUI_UNGETLANGUAGE
    SetShellVarContext all
FunctionEnd

Section "!$(DESC_SECTION)" SecMain
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "/oname=zel.dll" "${ZEL32}"
!ifdef ZEL64
    File "/oname=zel64.dll" "${ZEL64}"
!endif
!ifdef TOOL64
    ${If} ${RunningX64}
        File "/oname=tavrix-scale.exe" "${TOOL64}"
    ${Else}
        File "/oname=tavrix-scale.exe" "${TOOL32}"
    ${EndIf}
!else
    File "/oname=tavrix-scale.exe" "${TOOL32}"
!endif
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; The add-in appends the library's file name to DLLPath as it is: it ends in a backslash.
    WriteRegStr HKLM "${KEY}" "DLLPath" "$INSTDIR\"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "$(DISPLAY_NAME)"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kelvaro"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\zel.dll"
    Delete "$INSTDIR\zel64.dll"
    Delete "$INSTDIR\tavrix-scale.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; The maker's folder too, when nothing else of its is left there.
    RMDir "$INSTDIR\.."
    DeleteRegValue HKLM "${KEY}" "DLLPath"
    DeleteRegKey /ifempty HKLM "${KEY}"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Kelvaro"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
