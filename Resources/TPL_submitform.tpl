<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tessavar</title>
<link rel="icon" href="/favicon.png">
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
p.saved { font-size: 1.2em; font-weight: bold; color: #1a6b1a; }
</style>
</head>
<body>
<p class="saved"><NEWSAVED></p>
<p><CLOSENOW></p>
<p><a href="/index.htm">&larr;</a></p>
</body>
</html>
