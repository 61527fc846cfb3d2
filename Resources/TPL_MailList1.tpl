<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><MSGLIST> - Tessavar</title>
<link rel="icon" href="/favicon.png">
<link rel="stylesheet" media="print" href="/css/print.css">
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; }
table.list { border-collapse: collapse; min-width: 40em; }
table.list th { text-align: left; border-bottom: 2px solid #888; padding: 0.3em 0.6em; }
table.list td { padding: 0.3em 0.6em; border-bottom: 1px solid #ddd; height: 1.2em; }
table.list tr:nth-child(even) td { background: #eef3fa; }
table.list td.num { text-align: right; }
p.footer { color: #777; font-size: 0.8em; margin-top: 2em; }
</style>
</head>
<body>
<h1><MSGLIST></h1>
<table class="list">
<thead><tr><th></th><th>#</th><th><SUBJECT></th><th><TO></th></tr></thead>
<tbody>
<MESSAGELIST>
</tbody>
</table>
<p class="footer">Tessavar <VERSION> &middot; <YEAR></p>
</body>
</html>
