@echo off
rem A verdict command for fwupdater --on-verdict, a label printer's stand-in:
rem   fwupdater.exe --station --on-verdict "cmd /c examples\print-label.bat" ...
rem fwupdater runs it with no shell in between; the verdict is only in the
rem environment: FWUPDATER_RESULT (success or failure), _STAGE, _SERIAL, _UUID,
rem _PORT, _DEVICE_PATH, _STATION, _ATTEMPT and _RECORD (the whole record, JSON).
rem Its output goes to fwupdater's standard error; a non-zero exit code is one
rem warning line there, and the station goes on. Read with delayed expansion
rem (!NAME!), a value is printed, never run, whatever characters it holds.
setlocal EnableDelayedExpansion
set "where=!FWUPDATER_PORT!"
if "!where!"=="" set "where=!FWUPDATER_DEVICE_PATH!"
if not "!FWUPDATER_RESULT!"=="success" goto failed
echo label: !where! PASS serial !FWUPDATER_SERIAL!
exit /b 0
:failed
echo label: !where! FAIL !FWUPDATER_STAGE! serial !FWUPDATER_SERIAL!
exit /b 0
