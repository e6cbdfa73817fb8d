@echo off
cd /d "%~dp0"
set PORT=8791
curl -s http://127.0.0.1:%PORT%/api/health >nul 2>&1
if errorlevel 1 (
  start "Corvantis server" /min "%~dp0corvantis-server.exe"
  timeout /t 3 >nul
)
start "" http://127.0.0.1:%PORT%/rider
start "" http://127.0.0.1:%PORT%/driver
start "" http://127.0.0.1:%PORT%/console
echo Corvantis v0 is running at http://127.0.0.1:%PORT%
