@echo off
rem Drop a material map onto this file to convert it in the map's own folder.
rem matconv.exe, which lies beside this file, reads the map and that folder's
rem conversiontable.hex (the built-in table when there is none) and writes
rem HeightmapPrimary.mat beside the map.  The window stays open until a key
rem is pressed; the exit status is matconv's.
rem No code page change is needed for names outside ASCII: cmd keeps the
rem dropped path in UTF-16 and hands it on to matconv.exe unchanged, and on
rem a console both cmd's echo and matconv.exe show it as UTF-16 text.  A chcp
rem here would only change the code page of a console this shares, and
rem leave it changed.
setlocal
if "%~1"=="" goto nomap
if not "%~2"=="" echo Only the first map is converted: drop one map at a time.
rem The map's folder as the user knows it, without its last backslash
rem (but "D:\" for the root of a drive).
set "folder=%~dp1"
if not "%folder:~-2%"==":\" set "folder=%folder:~0,-1%"
rem pushd rather than cd: it also enters a folder on a network share
rem (\\server\share\maps), lending it a free drive letter until the popd,
rem where cd refuses.  Its own status says whether it got there ("(call )"
rem clears any status before it): where the folder cannot be entered,
rem nothing is converted, so that a map of the same name in the folder this
rem started in is never converted instead.
(call )
pushd "%~dp1" 2>nul
if errorlevel 1 goto nofolder
if not exist "%~nx1" goto notthere
echo Converting "%~nx1" in "%folder%"
echo.
"%~dp0matconv.exe" "%~nx1"
set status=%ERRORLEVEL%
popd
echo.
if not "%status%"=="0" goto failed
echo Done: HeightmapPrimary.mat was written in "%folder%".
goto end

:failed
echo matconv stopped with status %status%: no new HeightmapPrimary.mat was written.
echo The lines above say why.
goto end

:nofolder
set status=7
echo The folder "%folder%" cannot be opened: nothing was converted.
goto end

:notthere
popd
set status=7
echo "%~nx1" cannot be found in "%folder%": nothing was converted.
goto end

:nomap
set status=2
echo Drop a material map onto convert-here.bat in Explorer to convert it.
echo HeightmapPrimary.mat is then written beside the map.

:end
pause
exit /b %status%
