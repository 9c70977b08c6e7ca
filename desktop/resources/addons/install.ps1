# Installs one research method into the add-on install root. Run by the desktop
# program without a prompt; every line on standard output is one JSON event:
#   {"event":"progress","step":"<step>","progress":<percent>}
#   {"event":"done"}
#   {"event":"error","error":"<text for the user>"}
param(
  [Parameter(Mandatory = $true)][string]$Method,
  [Parameter(Mandatory = $true)][string]$Dest,
  [Parameter(Mandatory = $true)][string]$BundleUrl,
  [Parameter(Mandatory = $true)][string]$BundleSha256
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$PythonVersion = '3.11.9'
$TorchIndex = 'https://download.pytorch.org/whl/cu124'

function Send-Event([hashtable]$Fields) {
  [Console]::Out.WriteLine(($Fields | ConvertTo-Json -Compress))
  [Console]::Out.Flush()
}

function Send-Step([string]$Step, [int]$Percent) {
  Send-Event @{ event = 'progress'; step = $Step; progress = $Percent }
}

function Invoke-Checked([string]$Program, [string[]]$Arguments, [string]$Failure) {
  & $Program @Arguments 2>&1 | ForEach-Object { [Console]::Error.WriteLine($_) }
  if ($LASTEXITCODE -ne 0) { throw $Failure }
}

$work = Join-Path ([IO.Path]::GetTempPath()) ("larkvane-addon-" + [guid]::NewGuid())
try {
  Send-Step 'start' 0
  New-Item -ItemType Directory -Force -Path $work, (Join-Path $Dest 'v'), (Join-Path $Dest 'r'), (Join-Path $Dest 'm') | Out-Null

  Send-Step 'python' 5
  $python = Join-Path $Dest "python\$PythonVersion\python.exe"
  if (-not (Test-Path $python -PathType Leaf)) {
    $setup = Join-Path $work 'python-setup.exe'
    Invoke-WebRequest -UseBasicParsing -Uri "https://www.python.org/ftp/python/$PythonVersion/python-$PythonVersion-amd64.exe" -OutFile $setup
    Invoke-Checked $setup @('/quiet', 'InstallAllUsers=0', 'Include_launcher=0', 'Include_test=0', 'Shortcuts=0',
      ("TargetDir=" + (Split-Path $python))) 'could not install Python'
  }

  Send-Step 'bundle' 15
  $bundle = Join-Path $work 'bundle.zip'
  Invoke-WebRequest -UseBasicParsing -Uri $BundleUrl -OutFile $bundle
  if ((Get-FileHash -Algorithm SHA256 -Path $bundle).Hash.ToLowerInvariant() -ne $BundleSha256) {
    throw 'the downloaded code does not match its checksum'
  }
  $code = Join-Path $Dest "r\$Method"
  if (Test-Path $code) { Remove-Item -Recurse -Force $code }
  Expand-Archive -Path $bundle -DestinationPath $code

  Send-Step 'venv' 25
  $venv = Join-Path $Dest "v\$Method"
  Invoke-Checked $python @('-m', 'venv', '--clear', $venv) 'could not set up the environment'
  $venvPython = Join-Path $venv 'Scripts\python.exe'

  Send-Step 'packages' 35
  Invoke-Checked $venvPython @('-m', 'pip', 'install', '--disable-pip-version-check', 'torch', 'torchvision',
    '--index-url', $TorchIndex) 'could not install PyTorch'
  $requirements = Join-Path $code 'requirements.txt'
  if (Test-Path $requirements -PathType Leaf) {
    Invoke-Checked $venvPython @('-m', 'pip', 'install', '--disable-pip-version-check', '-r', $requirements) 'could not install the packages'
  }
  Invoke-Checked $venvPython @('-m', 'pip', 'install', '--disable-pip-version-check', 'huggingface_hub') 'could not install the packages'

  Send-Step 'weights' 70
  $models = Get-Content -Raw -Path (Join-Path $PSScriptRoot 'models.lock.json') | ConvertFrom-Json
  $mine = @($models.files | Where-Object { $_.methods -contains $Method })
  $done = 0
  foreach ($file in $mine) {
    if ($file.repo) {
      $hub = Join-Path $Dest 'm\hf\hub'
      Invoke-Checked $venvPython @('-c', 'import sys; from huggingface_hub import snapshot_download; snapshot_download(sys.argv[1], cache_dir=sys.argv[2])',
        $file.repo, $hub) 'could not download the model weights'
    } elseif ($file.dest -and $file.url) {
      $target = Join-Path $Dest ('m\' + ($file.dest -replace '/', '\'))
      New-Item -ItemType Directory -Force -Path (Split-Path $target) | Out-Null
      Invoke-WebRequest -UseBasicParsing -Uri $file.url -OutFile $target
      if ($file.sha256 -and (Get-FileHash -Algorithm SHA256 -Path $target).Hash.ToLowerInvariant() -ne $file.sha256) {
        Remove-Item -Force $target
        throw 'a model file does not match its checksum'
      }
    }
    $done += 1
    Send-Step 'weights' (70 + [int](29 * $done / [Math]::Max(1, $mine.Count)))
  }

  if (-not (Test-Path $venvPython -PathType Leaf) -or -not (Test-Path (Join-Path $code 'adapter.py') -PathType Leaf)) {
    throw 'the method is incomplete after installation'
  }
  Send-Event @{ event = 'done' }
  exit 0
} catch {
  $text = "$($_.Exception.Message)"
  if (-not $text) { $text = 'the installation failed' }
  Send-Event @{ event = 'error'; error = $text }
  exit 1
} finally {
  if (Test-Path $work) { Remove-Item -Recurse -Force -ErrorAction SilentlyContinue $work }
}
