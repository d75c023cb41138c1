@echo off
rem ZEV's nightly run, for Task Scheduler (see README-WINDOWS.txt).
rem Task Scheduler starts a task in C:\Windows\System32; ZEV reads zev.cfg
rem and makes the archive in the current folder, so this goes to the log's
rem folder first. Set the log's folder and name here:
setlocal
set LOGDIR=C:\BBS\LOGS
set LOG=ACT.LOG

rem ZEV.EXE beside this file, else in the folder above (as in the zip).
set ZEV=%~dp0ZEV.EXE
if not exist "%ZEV%" set ZEV=%~dp0..\ZEV.EXE

rem No log's folder: exit code 1, and nothing run anywhere else.
if not exist "%LOGDIR%\" exit /b 1
cd /d "%LOGDIR%"
rem zev.out kept in bounds: once it is over 1 MB it becomes zev.old (the
rem one before goes) and a new zev.out is started.
if exist zev.out for %%F in (zev.out) do if %%~zF GTR 1000000 move /y zev.out zev.old >nul
rem The report, and whatever ZEV or the archiver writes to standard error,
rem go to zev.out in the log's folder; the exit code is ZEV's.
"%ZEV%" %LOG% >>zev.out 2>&1
exit /b %ERRORLEVEL%
