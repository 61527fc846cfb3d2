// A small mail sink for the benchmark, built from Debian's packages: go-smtp serves each
// connection in a goroutine of its own, and every message goes to its own new file, which is
// flushed to disk together with its folder before the 250 answer.
//
// Usage: go_sink PORT FOLDER
// Prints READY once it listens; stops when its standard input closes.
package main

import (
	"fmt"
	"io"
	"io/ioutil"
	"net"
	"os"
	"path/filepath"
	"sync/atomic"

	"github.com/emersion/go-smtp"
)

type backend struct {
	folder  string
	counter uint64
}

func (b *backend) Login(state *smtp.ConnectionState, username, password string) (smtp.Session, error) {
	return nil, smtp.ErrAuthUnsupported
}

func (b *backend) AnonymousLogin(state *smtp.ConnectionState) (smtp.Session, error) {
	return &session{b}, nil
}

type session struct {
	b *backend
}

func (s *session) Reset()                                        {}
func (s *session) Logout() error                                 { return nil }
func (s *session) Mail(from string, opts smtp.MailOptions) error { return nil }
func (s *session) Rcpt(to string) error                          { return nil }

func (s *session) Data(r io.Reader) error {
	data, err := ioutil.ReadAll(r)
	if err != nil {
		return err
	}
	n := atomic.AddUint64(&s.b.counter, 1)
	path := filepath.Join(s.b.folder, fmt.Sprintf("msg%d.eml", n))
	f, err := os.OpenFile(path, os.O_WRONLY|os.O_CREATE|os.O_EXCL, 0600)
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
	return err
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: go_sink PORT FOLDER")
		os.Exit(2)
	}
	folder := os.Args[2]
	if err := os.MkdirAll(folder, 0700); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	server := smtp.NewServer(&backend{folder: folder})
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
}
