@echo off
rem Updates every attached device, one after another, without stopping at prompts, and
rem appends one production record per device to production.jsonl beside this file.
rem
rem Put this file beside fwupdater.exe, DefaultCIS.ini, DeviceSettings.ini and firmware.bin.
rem It gives fwupdater the arguments of run mode 3 (ReadINIFile=0x3 in DefaultCIS.ini).
rem Start it with "Run as administrator": fwupdater.exe asks for administrator rights and
rem does not run in the window of a batch file that has none. It runs in its own folder
rem from any current folder, also from System32, where "Run as administrator" starts.
rem Options for fwupdater go on this file's command line, e.g.  update-all.bat --parallel
rem
rem Exit status (fwupdater's, also shown by the last line):
rem   0  every device was written and verified
rem   1  a device failed, no device was attached, or nothing could be updated (settings,
rem      image or log not usable, arguments that do not fit the run mode); the lines above
rem      say which
rem   2  a bad command line (an option fwupdater does not take); nothing was touched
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
  set "status=1"
  goto end
)
fwupdater.exe --all --no-pause --log production.jsonl %* DeviceSettings.ini firmware.bin
set "status=%errorlevel%"
echo fwupdater ended with %status%

:end
if defined own_window pause
exit /b %status%
