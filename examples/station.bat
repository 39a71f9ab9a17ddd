@echo off
rem One station of a production line: updates every device as it is attached and logs
rem each one to the line's share. Stop it with Ctrl+C.
rem
rem Put this file beside fwupdater.exe, DefaultCIS.ini, DeviceSettings.ini and firmware.bin.
rem It gives fwupdater the arguments of run mode 3 (ReadINIFile=0x3 in DefaultCIS.ini).
rem Start it with "Run as administrator": fwupdater.exe asks for administrator rights and
rem does not run in the window of a batch file that has none. It runs in its own folder
rem from any current folder, also from System32, where "Run as administrator" starts.
rem Options for fwupdater go on this file's command line, e.g.  station.bat --count 20
rem The log is FWUPDATER_LOG when that is set, else the share below.
rem
rem Exit status (fwupdater's) and the last line:
rem   0  every device the station updated was written and verified (also after Ctrl+C);
rem      no last line
rem   1  "fwupdater reported a failure": a device failed, the station was stopped before
rem      its --count, or nothing could be updated (settings, image or log not usable,
rem      arguments that do not fit the run mode); the lines above say which
rem   2  "Bad command line": an option fwupdater does not take; nothing was touched
setlocal
rem Started from Explorer (also with "Run as administrator") the window closes when this
rem file ends: then it waits for a key at its end, so that the lines above can be read.
rem From a prompt it does not wait. Explorer starts cmd /c with this file's name, which a
rem prompt's %cmdcmdline% does not hold.
set "own_window="
echo(%cmdcmdline%| find "%~nx0" >nul
if not errorlevel 1 set "own_window=1"
cd /d "%~dp0"
if not exist fwupdater.exe (
  echo fwupdater.exe is not beside this batch file: nothing was updated.
  if defined own_window pause
  exit /b 1
)
if not defined FWUPDATER_LOG set "FWUPDATER_LOG=\\server\line\production.jsonl"

fwupdater.exe --station %* DeviceSettings.ini firmware.bin
if errorlevel 2 goto bad_command_line
if errorlevel 1 goto failed
if defined own_window pause
exit /b 0

:bad_command_line
echo Bad command line: nothing was touched.
if defined own_window pause
exit /b 2

:failed
echo fwupdater reported a failure: see the lines above and the log %FWUPDATER_LOG%
if defined own_window pause
exit /b 1
