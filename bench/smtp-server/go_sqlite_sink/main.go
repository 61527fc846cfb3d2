// A mail sink for the benchmark that does, per message and before its 250 answer, the durable
// work the program does: the message goes to its own new file, which is flushed to disk together
// with its folder, and then a row that names it is committed to an SQLite database (table
// Messages as the program has it, write-ahead log, synchronous=FULL). Built from Debian's
// packages: go-smtp serves each connection in a goroutine of its own; go-sqlite3 (cgo) commits
// each row in a transaction of its own through one connection, as Go programs keep SQLite.
//
// Usage: go_sqlite_sink PORT FOLDER DATABASE
// Prints READY once it listens; stops when its standard input closes.
package main

import (
	"bytes"
	"database/sql"
	"fmt"
	"io"
	"io/ioutil"
	"net"
	"net/mail"
	"os"
	"path/filepath"
	"sync/atomic"

	"github.com/emersion/go-smtp"
	_ "github.com/mattn/go-sqlite3"
)

// The program's statement, so that the rows are the same size.
const createMessages = "create table if not exists Messages(RecNum INTEGER PRIMARY KEY, Active Boolean,  " +
	"MsgFrom VarChar, MsgTo VarChar, MsgBCC VarChar, MsgSubject VarChar, MsgText VarChar, MsgFile VarChar, " +
	"MsgType Integer, ScheduleType Integer, ScheduleInterval Integer, SchedulePercent Integer, " +
	"ScheduleTimeDate TimeStamp, LastSend TimeStamp, HasStartDate Boolean, StartDate TimeStamp, " +
	"HasEndDate Boolean, EndDate TimeStamp )"

const insertMessage = "INSERT INTO Messages (Active, MsgFrom, MsgTo, MsgBCC, MsgSubject, MsgText, MsgFile, " +
	"MsgType, ScheduleType, ScheduleInterval, SchedulePercent, ScheduleTimeDate, LastSend, HasStartDate, " +
	"StartDate, HasEndDate, EndDate) VALUES (0, ?, ?, '', ?, '', ?, 1, 0, 0, 0, ?, '1904-01-01 00:00:00', 0, ?, 0, ?)"

type backend struct {
	folder  string
	counter uint64
	db      *sql.DB
	insert  *sql.Stmt
}

func (b *backend) Login(state *smtp.ConnectionState, username, password string) (smtp.Session, error) {
	return nil, smtp.ErrAuthUnsupported
}

func (b *backend) AnonymousLogin(state *smtp.ConnectionState) (smtp.Session, error) {
	return &session{b: b}, nil
}

type session struct {
	b    *backend
	from string
	to   string
}

func (s *session) Reset()        {}
func (s *session) Logout() error { return nil }
func (s *session) Mail(from string, opts smtp.MailOptions) error {
	s.from = from
	return nil
}
func (s *session) Rcpt(to string) error {
	s.to = to
	return nil
}

func (s *session) Data(r io.Reader) error {
	data, err := ioutil.ReadAll(r)
	if err != nil {
		return err
	}
	n := atomic.AddUint64(&s.b.counter, 1)
	name := fmt.Sprintf("msg%d.eml", n)
	f, err := os.OpenFile(filepath.Join(s.b.folder, name), os.O_WRONLY|os.O_CREATE|os.O_EXCL, 0600)
	if err != nil {
		return err
	}
	if _, err = f.Write(data); err == nil {
		err = f.Sync()
	}
	if cerr := f.Close(); err == nil {
		err = cerr
	}
	if err != nil {
		return err
	}
	dir, err := os.Open(s.b.folder)
	if err != nil {
		return err
	}
	err = dir.Sync()
	dir.Close()
	if err != nil {
		return err
	}
	subject := ""
	if m, perr := mail.ReadMessage(bytes.NewReader(data)); perr == nil {
		subject = m.Header.Get("Subject")
	}
	const now = "2026-01-01 09:00:00"
	_, err = s.b.insert.Exec(s.from, s.to, subject, name, now, now, "2027-01-01 09:00:00")
	return err
}

func main() {
	if len(os.Args) != 4 {
		fmt.Fprintln(os.Stderr, "usage: go_sqlite_sink PORT FOLDER DATABASE")
		os.Exit(2)
	}
	folder := os.Args[2]
	if err := os.MkdirAll(folder, 0700); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	db, err := sql.Open("sqlite3", "file:"+os.Args[3]+"?_journal_mode=WAL&_synchronous=FULL&_busy_timeout=10000")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	db.SetMaxOpenConns(1)
	if _, err = db.Exec(createMessages); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	insert, err := db.Prepare(insertMessage)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	server := smtp.NewServer(&backend{folder: folder, db: db, insert: insert})
	server.Domain = "localhost"
	server.AllowInsecureAuth = true
	server.MaxMessageBytes = 64 << 20
	listener, err := net.Listen("tcp", "127.0.0.1:"+os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	go server.Serve(listener)
	fmt.Println("READY")
	io.Copy(ioutil.Discard, os.Stdin)
	server.Close()
	db.Close()
}
